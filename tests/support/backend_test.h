// A fixture with a fresh database of the project's schema on the backend of the test's parameter:
// a temporary SQLite file, or the shared PostgreSQL server with its tables emptied (reached
// natively or over ODBC).
//
//   class AccountTest : public testing::BackendTest {};
//   TEST_P(AccountTest, ...) {
//     RunSql("INSERT INTO t_AcctGroup (FGroupID, FName) VALUES (12, 'Cash');");
//     ...
//     EXPECT_THAT(Rows(u"SELECT FGroupID, FName FROM t_AcctGroup"), ElementsAre(u"12,Cash"));
//   }
//   INSTANTIATE_TEST_SUITE_P(Backends, AccountTest, testing::BothBackends(), testing::BackendName);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ado/connection.h"
#include "platform/automation/text.h"
#include "tests/support/backend.h"
#include "tests/support/test_databases.h"

namespace kalvune::testing {

class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Skips the test on PostgreSQL when there is no server here (fails it under CI).
  void SetUp() override;

  bool postgres() const { return IsPostgres(GetParam()); }
  const Text& connect_string() const { return connect_string_; }
  Text provider_name() const {
    return postgres() ? u"Kalvune ODBC Provider" : u"Kalvune SQLite Provider";
  }

  // A new connection through the data access layer.
  Ref<ado::Connection> Open(ado::CursorLocationEnum location = ado::adUseClient) const;
  // Runs one statement through the data access layer.
  void Exec(const Text& sql) const;
  // Runs SQL beside the data access layer (psql, or SQLite's own library): several statements
  // in one text, and definitions of tables and functions, as a test's set-up needs them.
  void RunSql(const std::string& sql) const;
  // The rows of a query, each as its values' texts joined by "," (Null as "NULL").
  std::vector<Text> Rows(TextView query) const;

 private:
  std::unique_ptr<TempSqliteDatabase> sqlite_;
  Text connect_string_;
};

}  // namespace kalvune::testing
