// A fixture with a fresh database of the project's schema on the backend of the test's parameter:
// a temporary SQLite file, or the shared PostgreSQL server with its tables emptied.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/ado/connection.h"
#include "platform/automation/text.h"
#include "tests/support/backend.h"
#include "tests/support/postgres_server.h"
#include "tests/support/test_databases.h"

namespace kalvune::testing {

class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kSqlite) {
      sqlite_ = std::make_unique<TempSqliteDatabase>();
      connect_string_ = sqlite_->ConnectString();
      return;
    }
    KALVUNE_REQUIRE_POSTGRES();
    connect_string_ = PostgresEnvironment::Server()->OdbcConnectString();
    Exec(
        u"TRUNCATE t_qy_RptGroup, t_qy_UserRptGroup, t_qy_ZB, t_SupportedProc, t_DataTypeInfo,"
        u" t_ItemClass, t_Item, t_ItemDetail, t_ItemDetailV, t_AcctGroup, t_Account, t_ICMaxNum,"
        u" t_User, t_UserAccess RESTART IDENTITY");
  }

  bool postgres() const { return GetParam() == Backend::kPostgres; }
  const Text& connect_string() const { return connect_string_; }
  Text provider_name() const {
    return postgres() ? u"Kalvune ODBC Provider" : u"Kalvune SQLite Provider";
  }

  Ref<ado::Connection> Open(ado::CursorLocationEnum location = ado::adUseClient) const {
    Ref<ado::Connection> connection = New<ado::Connection>();
    connection->Open(connect_string_);
    connection->set_cursor_location(location);
    return connection;
  }

  void Exec(const Text& sql) const { Open()->Execute(sql); }

 private:
  std::unique_ptr<TempSqliteDatabase> sqlite_;
  Text connect_string_;
};

}  // namespace kalvune::testing
