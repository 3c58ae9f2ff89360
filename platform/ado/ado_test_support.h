// Test helpers shared by the data access tests: the two backends every behaviour runs on.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/ado/connection.h"
#include "platform/automation/error.h"
#include "tests/support/postgres_server.h"
#include "tests/support/test_databases.h"

namespace kalvune::ado {

enum class Backend { kSqlite, kPostgres };

inline void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::kSqlite ? "SQLite" : "PostgreSQL");
}

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "SQLite" : "PostgreSQL";
}

// The error that `action` raises, or none.
inline std::optional<AutomationError> ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AutomationError& error) {
    return error;
  }
  return std::nullopt;
}

// A fixture with a fresh database of the project's schema on the backend of the parameter:
// a temporary SQLite file, or the shared PostgreSQL server with its tables emptied.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kSqlite) {
      sqlite_ = std::make_unique<testing::TempSqliteDatabase>();
      connect_string_ = sqlite_->ConnectString();
      return;
    }
    KALVUNE_REQUIRE_POSTGRES();
    connect_string_ = testing::PostgresEnvironment::Server()->OdbcConnectString();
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

  Ref<Connection> Open(CursorLocationEnum location = adUseClient) const {
    Ref<Connection> connection = New<Connection>();
    connection->Open(connect_string_);
    connection->set_cursor_location(location);
    return connection;
  }

  void Exec(const Text& sql) const { Open()->Execute(sql); }

 private:
  std::unique_ptr<testing::TempSqliteDatabase> sqlite_;
  Text connect_string_;
};

}  // namespace kalvune::ado
