/*
 * Gives each parameterised test a connect string for its backend: a temporary SQLite database made
 * per test, or the shared PostgreSQL server with the project's tables truncated. SetUp must run
 * first, since Open, Exec and Rows connect through connect_string_, while RunSql reaches the same
 * database beside the data access layer.
 */
#include "tests/support/backend_test.h"

#include "platform/ado/recordset.h"
#include "tests/support/postgres_server.h"

namespace kalvune::testing {

void BackendTest::SetUp() {
  if (GetParam() == Backend::kSqlite) {
    sqlite_ = std::make_unique<TempSqliteDatabase>();
    connect_string_ = sqlite_->ConnectString();
    return;
  }
  // On PostgreSQL the macro returns from SetUp with a skip, or a failure under CI, when no server
  // exists, so nothing below runs without one.
  KALVUNE_REQUIRE_POSTGRES();
  connect_string_ = PostgresEnvironment::Server()->OdbcConnectString();
  // Over ODBC the same string gets the MSDASQL provider in front; the native case uses it as it
  // is.
  if (GetParam() == Backend::kPostgresOverOdbc)
    connect_string_ = u"Provider=MSDASQL;" + connect_string_;
  // The server is shared by the test binary: each test starts from empty tables.
  Exec(
      u"TRUNCATE t_qy_RptGroup, t_qy_UserRptGroup, t_qy_ZB, t_SupportedProc, t_DataTypeInfo,"
      u" t_ItemClass, t_Item, t_ItemDetail, t_ItemDetailV, t_AcctGroup, t_Account, t_ICMaxNum,"
      u" t_User, t_UserAccess RESTART IDENTITY");
}

Ref<ado::Connection> BackendTest::Open(ado::CursorLocationEnum location) const {
  Ref<ado::Connection> connection = New<ado::Connection>();
  connection->Open(connect_string_);
  connection->set_cursor_location(location);
  return connection;
}

void BackendTest::Exec(const Text& sql) const { Open()->Execute(sql); }

void BackendTest::RunSql(const std::string& sql) const {
  if (sqlite_) {
    sqlite_->RunSql(sql);
  } else {
    PostgresEnvironment::Server()->RunSql(sql);
  }
}

std::vector<Text> BackendTest::Rows(TextView query) const {
  Ref<ado::Recordset> rows = Open()->Execute(query);
  std::vector<Text> result;
  // Fields are read by index and joined with commas, so a row (12, 'Cash') becomes "12,Cash", and
  // a Null prints as NULL.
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

}  // namespace kalvune::testing
