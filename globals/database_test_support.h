// Test support for the shared procedures that work on the database: the same tests run on the
// embedded SQLite provider and on PostgreSQL through ODBC.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "globals/services_test_support.h"
#include "platform/ado/recordset.h"
#include "tests/support/backend.h"
#include "tests/support/postgres_server.h"
#include "tests/support/test_databases.h"

namespace kalvune::globals {

using testing::Backend;
using testing::BackendName;

// A fixture over a database with the project's schema and empty tables, on the backend of the
// test's parameter.
class DatabaseTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Tables that the tests fill; emptied before each test on the shared PostgreSQL server.
  static constexpr const char* kTables[] = {"t_ItemDetailV", "t_ItemDetail", "t_Item",
                                            "t_ItemClass",   "t_AcctGroup",  "t_Account"};

  void SetUp() override {
    if (GetParam() == Backend::kPostgres) {
      KALVUNE_REQUIRE_POSTGRES();
      postgres_ = testing::PostgresEnvironment::Server();
      connect_string_ = postgres_->OdbcConnectString();
      std::string clear;
      for (const char* table : kTables) clear += std::string("DELETE FROM ") + table + ";";
      RunSql(clear);
    } else {
      sqlite_ = std::make_unique<testing::TempSqliteDatabase>();
      connect_string_ = sqlite_->ConnectString();
    }
  }

  bool postgres() const { return GetParam() == Backend::kPostgres; }

  void RunSql(const std::string& sql) const {
    if (postgres_) {
      postgres_->RunSql(sql);
    } else {
      sqlite_->RunSql(sql);
    }
  }

  // The property string of a request on this database.
  Text Props(TextView language = u"CHS", TextView dbms = u"TestDBMS") const {
    return u"ConnectString={" + connect_string_ + u"};DBMS Name=" + Text(dbms) + u";Language=" +
           Text(language) + u";UserID=1";
  }
  Ref<CDataSource> Source(TextView language = u"CHS", TextView dbms = u"TestDBMS") const {
    return MakeDataSource(Props(language, dbms));
  }

  // The rows of a query, each as its values' texts joined by "," (Null as "NULL").
  std::vector<Text> Rows(TextView query) const {
    Ref<ado::Connection> connection = New<ado::Connection>();
    connection->Open(connect_string_);
    connection->set_cursor_location(ado::adUseClient);
    Ref<ado::Recordset> rows = connection->Execute(query);
    std::vector<Text> result;
    for (; !rows->eof(); rows->MoveNext()) {
      Text row;
      for (std::int32_t i = 0; i < rows->Fields()->Count(); ++i) {
        const Variant value = rows->Fields()->Item(i)->Value();
        if (i > 0) row += u",";
        row += value.IsNull() ? Text(u"NULL") : ToText(value);
      }
      result.push_back(row);
    }
    return result;
  }

  const Text& connect_string() const { return connect_string_; }

 private:
  std::unique_ptr<testing::TempSqliteDatabase> sqlite_;
  const testing::PostgresServer* postgres_ = nullptr;
  Text connect_string_;
};

}  // namespace kalvune::globals
