/*
 * Checks the account look-ups on both backends, and the stored procedure calls both on the
 * embedded SQLite provider, which has none, and on PostgreSQL, whose schema defines them. A scoped
 * statement recorder captures every statement text, command type, bound parameter list and opened
 * connection, so the tests compare the requests exactly. RunSql seeds the rows each test reads,
 * and the connection-failure cases show which procedures pass errors on and which one answers -1.
 */
#include "globals/account_lookups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "globals/database_test_support.h"
#include "platform/ado/sqlite_provider.h"
#include "platform/automation/automation_testing.h"
#include "platform/automation/date.h"
#include "platform/automation/error.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/statement_recorder.h"

using kalvune::testing::ContainsText;
using kalvune::testing::RaisesAutomationError;

namespace kalvune::globals {
namespace {

using ::testing::ElementsAre;

// Runs once per backend through INSTANTIATE_TEST_SUITE_P below; DatabaseTest supplies Source and
// RunSql.
class AccountLookupsTest : public DatabaseTest {};

TEST_P(AccountLookupsTest, AcctGroupExistsTellsWhetherTheGroupHasARow) {
  RunSql(
      "INSERT INTO t_AcctGroup(FGroupID, FName) VALUES (12, 'Cash');"
      "INSERT INTO t_AcctGroup(FGroupID, FName) VALUES (-1, 'Suspense');");
  struct Case {
    std::int32_t id;
    bool exists;
    const char16_t* statement;
  };
  // -1 checks that a negative id keeps its sign in the statement and still matches; 13 has no row
  // and gives false.
  const std::vector<Case> cases = {
      {12, true, u"Select FGroupID From t_AcctGroup Where FGroupID=12"},
      {-1, true, u"Select FGroupID From t_AcctGroup Where FGroupID=-1"},
      {13, false, u"Select FGroupID From t_AcctGroup Where FGroupID=13"},
  };
  for (const Case& c : cases) {
    ado::ScopedStatementRecorder recorder;
    EXPECT_EQ(AcctGroupExists(Source(), c.id), c.exists) << c.id;
    EXPECT_THAT(recorder.statements(), ElementsAre(c.statement));
    // Each call opens exactly one connection for its one statement.
    EXPECT_EQ(recorder.connections().size(), 1u);
  }
}

TEST_P(AccountLookupsTest, AccountHasDetailReadsTheFlag) {
  // FDetail values 1, 0 and 2 cover true, false and a number other than 1 read as true.
  RunSql(
      "INSERT INTO t_Account(FAccountID, FNumber, FName, FGroupID, FDetail) "
      "VALUES (7, '1002', 'Bank', 12, 1);"
      "INSERT INTO t_Account(FAccountID, FNumber, FName, FGroupID, FDetail) "
      "VALUES (8, '1001', 'Cash', 12, 0);"
      "INSERT INTO t_Account(FAccountID, FNumber, FName, FGroupID, FDetail) "
      "VALUES (9, '1122', 'Receivables', 12, 2);");
  {
    ado::ScopedStatementRecorder recorder;
    EXPECT_TRUE(AccountHasDetail(Source(), 7));
    // The recorded text keeps both the lower-case "Fdetail" and the double space after Where.
    EXPECT_THAT(recorder.statements(),
                ElementsAre(u"SELECT Fdetail from t_Account Where  FAccountID = 7"));
  }
  EXPECT_FALSE(AccountHasDetail(Source(), 8));
  EXPECT_TRUE(AccountHasDetail(Source(), 9)) << "any number but 0 is true";
  // Account 404 has no row, so reading its field finds no current record.
  EXPECT_THAT([&] { AccountHasDetail(Source(), 404); },
              RaisesAutomationError(error::kNoCurrentRecord));
}

TEST_P(AccountLookupsTest, ConnectionFailuresPassThrough) {
  // A data source with a language but no connect string: asking it for a connection raises
  // kInvalidArgument.
  const Ref<CDataSource> no_connect = MakeDataSource(u"Language=CHS");
  // The three procedures without an error handler pass kInvalidArgument on; NextInterID answers -1
  // instead.
  EXPECT_THAT([&] { AcctGroupExists(no_connect, 1); },
              RaisesAutomationError(error::kInvalidArgument));
  EXPECT_THAT([&] { AccountHasDetail(no_connect, 1); },
              RaisesAutomationError(error::kInvalidArgument));
  std::int32_t first = 0;
  EXPECT_THAT([&] { PeriodFromDate(no_connect, DateSerial(2021, 7, 15), first); },
              RaisesAutomationError(error::kInvalidArgument));
  EXPECT_EQ(NextInterID(no_connect, u"t_Item"), -1);
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountLookupsTest, testing::BothBackends(),
                         testing::BackendName);

// The embedded provider has no stored procedures: PeriodFromDate passes its clear error on,
// NextInterID turns it into -1.
class StoredProceduresOnSqliteTest : public ::testing::Test {
 protected:
  // Unlike DatabaseTest::Source, this data source gives only the connect string and the language.
  Ref<CDataSource> Source() const {
    return MakeDataSource(u"ConnectString={" + database_.ConnectString() + u"};Language=CHS");
  }
  testing::TempSqliteDatabase database_;
};

TEST_F(StoredProceduresOnSqliteTest, PeriodFromDateRaisesTheProvidersError) {
  // The variable starts at 123, so the check after the call shows that a failure in Execute leaves
  // first_output as it was.
  std::int32_t first = 123;
  EXPECT_THAT([&] { PeriodFromDate(Source(), DateSerial(2021, 7, 15), first); },
              RaisesAutomationError(error::kProviderFailure, ado::kSqliteProviderName,
                                    ContainsText(u"stored procedure")));
  EXPECT_EQ(first, 123);
}

TEST_F(StoredProceduresOnSqliteTest, NextInterIDAnswersMinusOneAndLeavesNoError) {
  // An error number is set before the call; the check after it shows that no error is pending once
  // NextInterID has returned -1.
  Err().set_number(13);
  EXPECT_EQ(NextInterID(Source(), u"t_Item"), -1);
  EXPECT_FALSE(Err().pending());
}

// The real stored procedures of the PostgreSQL schema, reached through ODBC.
class StoredProceduresOnPostgresTest : public DatabaseTest {};

TEST_P(StoredProceduresOnPostgresTest, PeriodFromDateBindsByPositionAndReturnsBothOutputs) {
  // The schema's procedure puts out the year, then the month as period.
  const Date date = MakeDate({2021, 7, 15, 10, 30, 0});
  std::int32_t first = 0;
  ado::ScopedStatementRecorder recorder;
  // The second output, the month, is the return value; the first output, the year, lands in
  // `first`.
  EXPECT_EQ(PeriodFromDate(Source(), date, first), 7);
  EXPECT_EQ(first, 2021);
  // A second date on the same recorder checks that both outputs change with the date.
  EXPECT_EQ(PeriodFromDate(Source(), DateSerial(1999, 12, 31), first), 12);
  EXPECT_EQ(first, 1999);

  const std::vector<ado::RecordedStatement> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, u"sp_PeriodFromDate");
  EXPECT_EQ(calls[0].type, ado::adCmdStoredProc);
  // Only the input carries a value; both output slots are sent empty.
  EXPECT_THAT(calls[0].parameters, ElementsAre(Variant(date), Variant(), Variant()));
}

TEST_P(StoredProceduresOnPostgresTest, NextInterIDReturnsWhatTheProcedurePutsOut) {
  // Emptying t_ICMaxNum restarts every table's counter, so the first call for a table gives 1 and
  // the next gives 2.
  RunSql("DELETE FROM t_ICMaxNum;");
  ado::ScopedStatementRecorder recorder;
  EXPECT_EQ(NextInterID(Source(), u"t_Item"), 1);
  EXPECT_EQ(NextInterID(Source(), u"t_Item"), 2);
  EXPECT_EQ(NextInterID(Source(), u"t_Account"), 1);
  // The procedure keeps one counter row per table name, holding the last number handed out.
  EXPECT_THAT(Rows(u"SELECT FTableName, FMaxNum FROM t_ICMaxNum ORDER BY FTableName"),
              ElementsAre(u"t_Account,1", u"t_Item,2"));

  const std::vector<ado::RecordedStatement> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 4u);  // three calls and the query above
  EXPECT_EQ(calls[0].text, u"GetICMaxNum");
  EXPECT_EQ(calls[0].type, ado::adCmdStoredProc);
  // The table name goes through as the only input value; the output slot is sent empty.
  EXPECT_THAT(calls[0].parameters, ElementsAre(Variant(u"t_Item"), Variant()));
}

TEST_P(StoredProceduresOnPostgresTest, NextInterIDTellsZeroFromFailure) {
  // A stand-in with the same parameter list that puts out 0 for one table and NULL otherwise.
  RunSql(
      "ALTER FUNCTION GetICMaxNum(varchar) RENAME TO GetICMaxNum_real;"
      "CREATE FUNCTION GetICMaxNum(tablename varchar, OUT finterid integer) "
      "AS $$ SELECT CASE WHEN tablename = 'zero' THEN 0 END $$ LANGUAGE sql;");
  // The replacing function puts out 0 for "zero" and NULL for any other name.
  const std::int32_t zero = NextInterID(Source(), u"zero");
  const std::int32_t null = NextInterID(Source(), u"null");
  RunSql("DROP FUNCTION GetICMaxNum(varchar);");
  // With the function dropped, the call fails inside the handler.
  const std::int32_t missing = NextInterID(Source(), u"t_Item");
  // The original procedure is renamed back before any check runs.
  RunSql("ALTER FUNCTION GetICMaxNum_real(varchar) RENAME TO GetICMaxNum;");

  // An output of 0 comes back as 0, while a NULL output and a missing procedure both give -1.
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(null, -1);
  EXPECT_EQ(missing, -1);
}

// Only the PostgreSQL backend has the stored procedures these tests call.
INSTANTIATE_TEST_SUITE_P(Backends, StoredProceduresOnPostgresTest,
                         ::testing::Values(testing::Backend::kPostgres), testing::BackendName);

}  // namespace
}  // namespace kalvune::globals
