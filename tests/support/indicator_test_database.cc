/*
 * Builds the indicator fixture either in a temporary SQLite database owned by the object or in the
 * shared PostgreSQL server, whose fixture tables are emptied before the rows go in. Open is the
 * only way to get an object, and returns null when no PostgreSQL server can be had. ConnectString
 * and Dsn point the component at the same database that RunSql writes to. AddGroupWithoutName
 * loosens the group name column, and on PostgreSQL the destructor tightens it again, since there
 * the change would otherwise outlive the test.
 */
#include "tests/support/indicator_test_database.h"

namespace kalvune::testing {

namespace {

// Users: 1 has groups 1, 2, 3 and 5 (1 a second time, and 4 of another style); 2 has none. Users
// 1 and 2 may see the indicators; 3 holds another right, 4 the right on another object type.
constexpr char kFixture[] = R"sql(
insert into t_qy_RptGroup (FRptGroupID, FRptGroupName, Fdescription, FRptStyle, FFormular) values
  (1, 'Gross profit', 'Revenue less cost', 4, 'ZB("Revenue")-ZB("Cost")'),
  (2, 'Cost ratio', NULL, 4, 'ZB("Cost")/ZB("Revenue")*100'),
  (3, 'Headcount', 'Staff', 5, 'ZB("Staff")'),
  (4, 'Ledger', 'Other style', 1, '1'),
  (5, 'Broken', '<b>"bold"</b> & co', 4, '1/0'),
  (7, 'Null formula', '', 4, NULL);
insert into t_qy_UserRptGroup (FRptGroupID, FUserID) values
  (1, 1), (2, 1), (3, 1), (4, 1), (5, 1), (1, 1);
insert into t_qy_ZB (FZBID, FZBName, FZBValue, FZBDescription, FAcctNum1, FAcctNum2) values
  (1, 'Revenue', 1200, 'Sales revenue', '6001', '6001'),
  (2, 'Cost', 450.5, 'Cost of sales', '6401', '6401'),
  (3, '  ', 0, 'blank name', '1', '1'),
  (4, '<script>x</script>', 12.25, 'He said "hi" & left', '1', '1'),
  (5, 'Hidden1', 1, 'first account excluded', '科目1', '1'),
  (6, 'Hidden2', 1, 'second account excluded', '1', '科目2'),
  (7, '', 1, 'empty name', '1', '1');
insert into t_UserAccess (FUserID, FObjectType, FObjectID, FAccessMask) values
  (1, 137, 1, 8192), (2, 137, 1, 8193), (3, 137, 1, 1), (4, 138, 1, 8192);
)sql";

// Runs before the fixture on both backends, so on the shared server the rows an earlier test left
// are removed before the same ids are inserted again.
constexpr char kClear[] =
    "delete from t_qy_RptGroup; delete from t_qy_UserRptGroup; delete from t_qy_ZB; "
    "delete from t_UserAccess;";

}  // namespace

std::unique_ptr<IndicatorTestDatabase> IndicatorTestDatabase::Open(Backend backend) {
  // Checked before construction so that no object exists without a database; the first call here
  // also starts the shared server.
  if (IsPostgres(backend) && !PostgresEnvironment::Server()) return nullptr;
  // Constructed with new because the constructor is private and make_unique cannot reach it.
  std::unique_ptr<IndicatorTestDatabase> database(new IndicatorTestDatabase(backend));
  database->RunSql(kClear);
  database->RunSql(kFixture);
  return database;
}

IndicatorTestDatabase::IndicatorTestDatabase(Backend backend) : backend_(backend) {
  // On PostgreSQL nothing is created here: the object only refers to the shared server.
  if (backend_ == Backend::kSqlite) sqlite_ = std::make_unique<TempSqliteDatabase>();
}

IndicatorTestDatabase::~IndicatorTestDatabase() {
  // The PostgreSQL server is shared by the whole test binary: give the column its rule back.
  if (!sqlite_ && null_group_names_) {
    RunSql(
        "delete from t_qy_RptGroup where FRptGroupName is null; "
        "alter table t_qy_RptGroup alter column FRptGroupName set not null;");
  }
}

void IndicatorTestDatabase::AddGroupWithoutName(int user) {
  if (sqlite_) {
    // The table is copied, recreated without NOT NULL on FRptGroupName and refilled; its columns
    // keep the copy's order, which the select * insert depends on.
    RunSql(
        "create table t_copy as select * from t_qy_RptGroup; drop table t_qy_RptGroup; "
        "create table t_qy_RptGroup (FRptGroupID integer not null primary key, "
        "FRptGroupName varchar(80), Fdescription varchar(255), FRptStyle integer not null, "
        "FFormular varchar(1000)); insert into t_qy_RptGroup select * from t_copy; "
        "drop table t_copy;");
  } else {
    RunSql("alter table t_qy_RptGroup alter column FRptGroupName drop not null;");
  }
  // Set once the column accepts nulls and before the insert, so the destructor restores the rule
  // even if the insert then throws.
  null_group_names_ = true;
  const std::string id = std::to_string(user);
  // With user 1 this adds group 6 and the row (6, 1) to t_qy_UserRptGroup.
  RunSql(
      "insert into t_qy_RptGroup values (6, NULL, 'no name', 4, '1'); "
      "insert into t_qy_UserRptGroup (FRptGroupID, FUserID) values (6, " +
      id + ");");
}

Text IndicatorTestDatabase::ConnectString() const {
  if (sqlite_) return sqlite_->ConnectString();
  const Text odbc = PostgresEnvironment::Server()->OdbcConnectString();
  // As in BackendTest: over ODBC the MSDASQL provider is put in front of the same string.
  return backend_ == Backend::kPostgresOverOdbc ? u"Provider=MSDASQL;" + odbc : odbc;
}

void IndicatorTestDatabase::RunSql(const std::string& sql) const {
  if (sqlite_) {
    sqlite_->RunSql(sql);
  } else {
    PostgresEnvironment::Server()->RunSql(sql);
  }
}

Text IndicatorTestDatabase::Dsn(TextView language, TextView user) const {
  // The inner connect string is wrapped in braces so its own semicolons stay inside the
  // ConnectString value; with the defaults the text ends in ";Language=CHS;" then the user name
  // and ";UserID=1".
  return u"ConnectString={" + ConnectString() + u"};DBMS Name=" +
         (sqlite_ ? Text(u"SQLite") : Text(u"PostgreSQL")) + u";Language=" + Text(language) +
         u";UserName=Li Wei;UserID=" + Text(user);
}

}  // namespace kalvune::testing
