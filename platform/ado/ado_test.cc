/*
 * Tests the data access objects end to end, once for each backend the suite is instantiated with,
 * against a table t_RoundTrip that SetUp drops and recreates empty. Values go in through bound
 * command parameters or plain Exec statements and come back through recordsets and fields, so each
 * test checks both directions. The tests pin down behaviour that depends on cursor location: row
 * counts, rewinding and the result ceiling. They also cover behaviour that differs by provider:
 * name folding, stored procedures and multi-statement text. The rest cover the errors for closed
 * objects, missing items and provider failures, and reaching the same objects through late-bound
 * member calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/automation/date.h"
#include "platform/automation/dispatch.h"
#include "tests/support/backend_test.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/scoped_options.h"

namespace kalvune::ado {
namespace {

using testing::BackendName;
using testing::BackendTest;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RaisesAutomationError;

// A text that holds `part` once folded to lower case: PostgreSQL folds the names it reports.
MATCHER_P(ContainsInLowerCase, part, "contains \"" + ToUtf8(Text(part)) + "\" in lower case") {
  // Only the argument is folded; `part` is compared as given, so callers must already write it in
  // lower case, as "t_missing" and "sp_missing" are.
  return ToLower(arg).find(Text(part)) != Text::npos;
}

class AdoTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // If the base fixture skipped or failed, there is nothing to create the table on, so the table
    // steps are not attempted.
    if (IsSkipped() || HasFatalFailure()) return;
    // Dropping first gives every test an empty table with the four columns, whatever an earlier
    // test left behind.
    Exec(u"DROP TABLE IF EXISTS t_RoundTrip");
    Exec(
        u"CREATE TABLE t_RoundTrip (FID integer, FAmount double precision, FName varchar(100),"
        u" FWhen timestamp)");
  }

  // Inserts a row through bound parameters.
  void Insert(const Ref<Connection>& connection, Variant id, Variant amount, Variant name,
              Variant when) const {
    Ref<Command> command = New<Command>();
    command->set_active_connection(connection);
    command->set_command_text(
        u"INSERT INTO t_RoundTrip (FID, FAmount, FName, FWhen) VALUES (?, ?, ?, ?)");
    // The four parameters bind to the four ? markers by position, so their order must match the
    // column list. Only the text parameter gives a size, 100, which matches the varchar(100)
    // column.
    command->Parameters()->Append(command->CreateParameter(u"", adInteger, adParamInput, 0, id));
    command->Parameters()->Append(command->CreateParameter(u"", adDouble, adParamInput, 0, amount));
    command->Parameters()->Append(
        command->CreateParameter(u"", adVarWChar, adParamInput, 100, name));
    command->Parameters()->Append(
        command->CreateParameter(u"", adDBTimeStamp, adParamInput, 0, when));
    command->Execute();
  }
};

// One row to insert and expect back; a Null member puts a database NULL into that column.
struct RoundTripCase {
  std::int32_t id;
  Variant amount;
  Variant name;
  Variant when;
};

TEST_P(AdoTest, ValuesRoundTripThroughParametersAndFields) {
  // The cases cover non-ASCII text, an empty string, quotes and a semicolon inside text, the
  // largest 32-bit id, a leap day and a row of NULLs. They are inserted out of id order.
  const std::vector<RoundTripCase> cases = {
      {1, Variant(1234.5678), Variant(Text(u"营业收入 Revenue ✓")),
       Variant(MakeDate({2024, 3, 15, 13, 45, 30}))},
      {-7, Variant(-0.25), Variant(Text(u"")), Variant(DateSerial(1999, 12, 31))},
      {2147483647, Variant(1e10), Variant(Text(u"O'Brien; \"quoted\"")),
       Variant(MakeDate({2000, 2, 29, 23, 59, 59}))},
      {0, Variant::Null(), Variant::Null(), Variant::Null()},
  };
  Ref<Connection> connection = Open();
  for (const RoundTripCase& c : cases) Insert(connection, c.id, c.amount, c.name, c.when);

  // ORDER BY FID returns the ids as -7, 0, 1, 2147483647, which is why the expected cases are
  // sorted by id below instead of being read in insertion order.
  Ref<Recordset> rows =
      connection->Execute(u"SELECT FID, FAmount, FName, FWhen FROM t_RoundTrip ORDER BY FID");
  ASSERT_EQ(rows->RecordCount(), 4);
  std::vector<const RoundTripCase*> expected;
  for (const RoundTripCase& c : cases) expected.push_back(&c);
  std::sort(expected.begin(), expected.end(), [](auto* a, auto* b) { return a->id < b->id; });
  for (const RoundTripCase* c : expected) {
    ASSERT_FALSE(rows->eof());
    Ref<Fields> fields = rows->Fields();
    EXPECT_EQ(fields->Item(u"FID")->Value(), Variant(c->id));
    EXPECT_EQ(fields->Item(u"FAmount")->Value(), c->amount) << c->id;
    EXPECT_EQ(fields->Item(u"FName")->Value(), c->name) << c->id;
    EXPECT_EQ(fields->Item(u"FWhen")->Value(), c->when) << c->id;
    rows->MoveNext();
  }
  EXPECT_TRUE(rows->eof());
}

// Type() reports each column's ADO type in select order, matching the types the Insert helper
// binds with.
TEST_P(AdoTest, FieldsReportTheirAdoTypes) {
  Ref<Connection> connection = Open();
  Insert(connection, 1, 2.5, Text(u"x"), DateSerial(2024, 1, 1));
  Ref<Fields> fields =
      connection->Execute(u"SELECT FID, FAmount, FName, FWhen FROM t_RoundTrip")->Fields();
  ASSERT_EQ(fields->Count(), 4);
  EXPECT_EQ(fields->Item(0)->Type(), adInteger);
  EXPECT_EQ(fields->Item(1)->Type(), adDouble);
  EXPECT_EQ(fields->Item(2)->Type(), adVarWChar);
  EXPECT_EQ(fields->Item(3)->Type(), adDBTimeStamp);
}

TEST_P(AdoTest, IntegersBeyondThirtyTwoBitsBecomeDoubles) {
  // 5000000000 does not fit in 32 bits, so it comes back as a double, while 42 stays a 32-bit
  // integer Variant.
  Ref<Recordset> rows = Open()->Execute(u"SELECT 5000000000 AS FBig, 42 AS FSmall");
  EXPECT_EQ(rows->Fields()->Item(u"FBig")->Value(), Variant(5000000000.0));
  EXPECT_EQ(rows->Fields()->Item(u"FSmall")->Value(), Variant(std::int32_t{42}));
}

TEST_P(AdoTest, ClientCursorCountsExactlyAndServerCursorReportsMinusOne) {
  Ref<Connection> connection = Open();
  for (int id = 1; id <= 3; ++id)
    Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (" + DecimalText(id) + u")");

  struct Case {
    CursorLocationEnum location;
    Text sql;
    std::int32_t count;
  };
  // A client cursor counts its rows exactly, including 0 when nothing matches, while a server
  // cursor reports -1 for the same three rows.
  const std::vector<Case> cases = {
      {adUseClient, u"SELECT FID FROM t_RoundTrip", 3},
      {adUseClient, u"SELECT FID FROM t_RoundTrip WHERE FID > 100", 0},
      {adUseServer, u"SELECT FID FROM t_RoundTrip", -1},
  };
  for (const Case& c : cases) {
    // The cursor location is set after the connection, because setting a connection replaces the
    // recordset's location with the connection's, as a later test shows.
    Ref<Recordset> rows = New<Recordset>();
    rows->set_active_connection(connection);
    rows->set_cursor_location(c.location);
    rows->Open(c.sql);
    EXPECT_EQ(rows->RecordCount(), c.count) << ToUtf8(c.sql);
  }
  // Execute on a client-side connection counts exactly too.
  EXPECT_EQ(connection->Execute(u"SELECT FID FROM t_RoundTrip")->RecordCount(), 3);
}

// A client-side cursor holds every row; past the process's ceiling the open fails clearly
// instead of taking the memory, while a streaming cursor reads on.
TEST_P(AdoTest, AClientCursorStopsAtTheResultCeiling) {
  // The ceiling is held in an optional so reset() can drop the lowered limit before the last
  // check, which runs the same query under the normal ceiling.
  std::optional<testing::ScopedOptions> ceiling;
  // The ceiling becomes 64 * 1024 = 65,536; the query's 5000 rows must exceed it for the client
  // open to fail.
  ceiling.emplace([](Options& options) { options.result_ceiling = 64 * 1024; });
  // The recursive query counts i from 1 to 5000, one row per value, so the streamed count and the
  // final RecordCount both expect 5000.
  const Text many_rows =
      u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      u"SELECT i, 'a text that fills the rows' AS FText FROM n";
  EXPECT_THAT([&] { Open(adUseClient)->Execute(many_rows); },
              RaisesAutomationError(kalvune::error::kOutOfMemory, u"ADODB.Recordset",
                                    testing::ContainsText(u"more than a result may hold")));
  // A server cursor under the same lowered ceiling still reads the whole result; the rows are
  // counted by walking to EOF.
  std::int32_t streamed = 0;
  for (Ref<Recordset> rows = Open(adUseServer)->Execute(many_rows); !rows->eof();
       rows->MoveNext()) {
    ++streamed;
  }
  ceiling.reset();
  EXPECT_EQ(streamed, 5000);
  // After reset the client cursor holds all 5000 rows, which shows the earlier failure came from
  // the lowered ceiling and not from the query.
  EXPECT_EQ(Open(adUseClient)->Execute(many_rows)->RecordCount(), 5000);
}

TEST_P(AdoTest, RecordsetTakesTheCursorLocationOfItsConnection) {
  Ref<Recordset> rows = New<Recordset>();
  rows->set_active_connection(Open(adUseClient));
  EXPECT_EQ(rows->CursorLocation(), adUseClient);
  // Assigning a second connection replaces the location taken from the first, so an explicit
  // set_cursor_location only holds if it comes afterwards.
  rows->set_active_connection(Open(adUseServer));
  EXPECT_EQ(rows->CursorLocation(), adUseServer);
}

TEST_P(AdoTest, EofAndBofFollowThePosition) {
  for (CursorLocationEnum location : {adUseClient, adUseServer}) {
    SCOPED_TRACE(location);
    Ref<Connection> connection = Open(location);
    // The table is empty here, so the recordset is at BOF and EOF at once and has no current row
    // for a field to read.
    Ref<Recordset> empty = connection->Execute(u"SELECT FID FROM t_RoundTrip");
    EXPECT_TRUE(empty->eof());
    EXPECT_TRUE(empty->bof());
    EXPECT_THAT([&] { empty->Fields()->Item(u"FID")->Value(); },
                RaisesAutomationError(kalvune::error::kNoCurrentRecord));

    Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (1)");
    Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (2)");
    Ref<Recordset> rows = connection->Execute(u"SELECT FID FROM t_RoundTrip ORDER BY FID");
    EXPECT_FALSE(rows->eof());
    EXPECT_FALSE(rows->bof());
    // A field is one object per column that reads the current row.
    const Ref<Field> id = rows->Fields()->Item(u"FID");
    EXPECT_EQ(id->Value(), Variant(std::int32_t{1}));
    rows->MoveNext();
    // The same Field object now reads row 2, so a field need not be fetched again after a move;
    // the next check shows Item hands back that very object.
    EXPECT_EQ(id->Value(), Variant(std::int32_t{2}));
    EXPECT_EQ(rows->Fields()->Item(0), id);
    rows->MoveNext();
    EXPECT_TRUE(rows->eof());
    EXPECT_FALSE(rows->bof());
    // Moving past EOF raises the same no-current-record error as reading a field there; BOF stays
    // false because the cursor has left the start.
    EXPECT_THAT([&] { rows->MoveNext(); }, RaisesAutomationError(kalvune::error::kNoCurrentRecord));
    // Clearing the rows gives the next cursor location the empty table that the first half of the
    // loop expects.
    Exec(u"DELETE FROM t_RoundTrip");
  }
}

TEST_P(AdoTest, MoveFirstRewindsOnlyAClientCursor) {
  Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (1)");
  Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (2)");
  Ref<Recordset> client = Open(adUseClient)->Execute(u"SELECT FID FROM t_RoundTrip ORDER BY FID");
  client->MoveNext();
  client->MoveNext();
  client->MoveFirst();
  EXPECT_EQ(client->Fields()->Item(0)->Value(), Variant(std::int32_t{1}));

  Ref<Recordset> server = Open(adUseServer)->Execute(u"SELECT FID FROM t_RoundTrip ORDER BY FID");
  server->MoveFirst();  // still on the first row: allowed
  server->MoveNext();
  // Once a server cursor has moved on, MoveFirst raises kNotAllowed.
  EXPECT_THAT([&] { server->MoveFirst(); }, RaisesAutomationError(error::kNotAllowed));
}

TEST_P(AdoTest, FieldsAreFoundInAnyLetterCase) {
  Exec(u"INSERT INTO t_RoundTrip (FID, FName) VALUES (5, 'five')");
  Ref<Fields> fields = Open()->Execute(u"SELECT FID, FName FROM t_RoundTrip")->Fields();
  // Item matches names without regard to letter case, so all four spellings reach the one FName
  // column.
  for (const char16_t* name : {u"FName", u"fname", u"FNAME", u"fNaMe"}) {
    EXPECT_EQ(fields->Item(Variant(Text(name)))->Value(), Variant(Text(u"five"))) << ToUtf8(name);
  }
  // The name is the provider's: PostgreSQL folds unquoted names to lower case.
  EXPECT_EQ(fields->Item(1)->Name(), postgres() ? u"fname" : u"FName");
  // An unknown name raises kItemNotFound when it is looked up.
  EXPECT_THAT([&] { fields->Item(u"FNope"); }, RaisesAutomationError(error::kItemNotFound));
}

TEST_P(AdoTest, ProviderPropertiesArePresent) {
  Ref<Properties> properties = Open()->Properties();
  properties->Refresh();
  for (const char16_t* name :
       {u"DBMS Name", u"DBMS Version", u"Multiple Results", u"Like Escape Clause",
        u"Integrity Enhancement Facility", u"Numeric Functions", u"String Functions",
        u"System Functions", u"Time/Date Functions"}) {
    // Most names are checked only for a non-empty value; the checks after the loop pin the values
    // that are known for each provider.
    EXPECT_FALSE(properties->Item(Variant(Text(name)))->Value().IsEmpty()) << ToUtf8(name);
  }
  // Property names are matched without regard to case too: "dbms name" finds "DBMS Name".
  EXPECT_EQ(properties->Item(Variant(Text(u"dbms name")))->Value(),
            Variant(Text(postgres() ? u"PostgreSQL" : u"SQLite")));
  EXPECT_EQ(properties->Item(Variant(Text(u"Like Escape Clause")))->Value(), Variant(Text(u"Y")));
  EXPECT_TRUE(properties->Item(Variant(Text(u"Numeric Functions")))->Value().IsNumeric());
  EXPECT_THAT([&] { properties->Item(Variant(Text(u"No Such Property"))); },
              RaisesAutomationError(error::kItemNotFound));
}

TEST_P(AdoTest, IsNullReplacesNullOnEveryProvider) {
  Exec(u"INSERT INTO t_RoundTrip (FID, FName) VALUES (1, NULL)");
  Exec(u"INSERT INTO t_RoundTrip (FID, FName) VALUES (2, 'set')");
  // ISNULL is written in varying case, once with a line break before its parenthesis, and once
  // inside a string literal. Real calls must substitute on both backends, while the literal must
  // come back unchanged.
  Ref<Recordset> rows = Open()->Execute(
      u"SELECT ISNULL(FName,'') AS FName, isnull\n(FID, 0) AS FID, 'ISNULL(x)' AS "
      u"FText FROM t_RoundTrip ORDER BY FID");
  // Row 1 has a NULL FName, which ISNULL turns into the empty string; row 2 keeps its own value.
  EXPECT_EQ(rows->Fields()->Item(u"FName")->Value(), Variant(Text(u"")));
  EXPECT_EQ(rows->Fields()->Item(u"FText")->Value(), Variant(Text(u"ISNULL(x)")));
  rows->MoveNext();
  EXPECT_EQ(rows->Fields()->Item(u"FName")->Value(), Variant(Text(u"set")));
}

TEST_P(AdoTest, StatementsWithoutRowsReportTheRowsTheyChanged) {
  Ref<Connection> connection = Open();
  // Starting at -5 shows that the call writes the count, since 0 is the value expected.
  std::int32_t affected = -5;
  Ref<Recordset> none = connection->Execute(u"UPDATE t_RoundTrip SET FID = 1", &affected);
  EXPECT_EQ(affected, 0);  // SQL_NO_DATA on ODBC is success
  // A statement that returns no rows still hands back a recordset object, in the closed state.
  EXPECT_EQ(none->State(), adStateClosed);
  Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (1)");
  Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (2)");
  connection->Execute(u"UPDATE t_RoundTrip SET FName = 'x'", &affected);
  // Both inserted rows are updated, so 2 is reported.
  EXPECT_EQ(affected, 2);
}

TEST_P(AdoTest, RecordsetOpensItsOwnConnectionFromAConnectString) {
  Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (9)");
  Ref<Recordset> rows = New<Recordset>();
  rows->set_cursor_location(adUseClient);
  // Passing a connect string in place of a connection makes the recordset open a connection of its
  // own.
  rows->Open(u"SELECT FID FROM t_RoundTrip", Variant(connect_string()));
  EXPECT_EQ(rows->RecordCount(), 1);
  ASSERT_TRUE(rows->ActiveConnection());
  EXPECT_EQ(rows->ActiveConnection()->State(), adStateOpen);
  Ref<Connection> own = rows->ActiveConnection();
  // Closing the recordset also closes the connection it opened itself, as the state check on the
  // kept reference shows.
  rows->Close();
  EXPECT_EQ(own->State(), adStateClosed);
}

TEST_P(AdoTest, StoredProceduresReturnTheirOutputs) {
  Ref<Command> command = New<Command>();
  command->set_active_connection(Open());
  command->set_command_type(adCmdStoredProc);
  command->set_command_text(u"sp_PeriodFromDate");
  command->Parameters()->Append(command->CreateParameter(
      u"", adDBTimeStamp, adParamInput, 0, Variant(MakeDate({2024, 3, 15, 10, 0, 0}))));
  // Given 2024-03-15, the two outputs are expected to hold 2024 and 3, and are read back by
  // positions 1 and 2; position 0 is the input.
  command->Parameters()->Append(command->CreateParameter(u"", adInteger, adParamOutput, 0));
  command->Parameters()->Append(command->CreateParameter(u"", adInteger, adParamOutput, 0));
  // On SQLite the test only checks that Execute raises a provider failure saying stored procedures
  // are unsupported, then stops.
  if (!postgres()) {
    EXPECT_THAT(
        [&] { command->Execute(); },
        RaisesAutomationError(kalvune::error::kProviderFailure, provider_name(),
                              u"stored procedures are not supported by the SQLite provider"));
    return;
  }
  command->Execute();
  EXPECT_EQ(command->Parameters()->Item(Variant(std::int32_t{1}))->Value(),
            Variant(std::int32_t{2024}));
  EXPECT_EQ(command->Parameters()->Item(Variant(std::int32_t{2}))->Value(),
            Variant(std::int32_t{3}));

  // A text input and an output that the procedure counts up.
  Ref<Command> next = New<Command>();
  next->set_active_connection(Open());
  next->set_command_type(adCmdStoredProc);
  next->set_command_text(u"GetICMaxNum");
  next->Parameters()->Append(
      next->CreateParameter(u"@TableName", adVarWChar, adParamInput, 50, Variant(Text(u"t_Item"))));
  next->Parameters()->Append(next->CreateParameter(u"@FInterID", adInteger, adParamOutput, 0));
  // Each Execute is expected to count the output up by one, so three runs read 1, 2 and 3 in turn.
  for (std::int32_t expected = 1; expected <= 3; ++expected) {
    next->Execute();
    EXPECT_EQ(next->Parameters()->Item(Variant(Text(u"@FInterID")))->Value(), Variant(expected));
  }
}

TEST_P(AdoTest, ProviderFailuresCarryTheProvidersText) {
  // Each backend gets a connect string it cannot open: a server on port 1, or a database file in a
  // missing directory.
  const Text bad_connect = postgres()
                               ? u"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Database=x"
                               : u"Provider=SQLite;Data Source=/nonexistent/kalvune/none.db";
  Ref<Connection> connection = New<Connection>();
  EXPECT_THAT(
      [&] { connection->Open(bad_connect); },
      RaisesAutomationError(kalvune::error::kProviderFailure, provider_name(), Not(IsEmpty())));
  // A failed open leaves the connection closed and ready for another try.
  EXPECT_EQ(connection->State(), adStateClosed);
  connection->Open(connect_string());
  connection->set_cursor_location(adUseClient);
  EXPECT_EQ(connection->State(), adStateOpen);

  // The provider's message must name the missing table; ContainsInLowerCase lets PostgreSQL's
  // folded name match.
  EXPECT_THAT([&] { connection->Execute(u"SELECT * FROM t_Missing"); },
              RaisesAutomationError(kalvune::error::kProviderFailure, provider_name(),
                                    ContainsInLowerCase(u"t_missing")));

  Ref<Command> command = New<Command>();
  command->set_active_connection(connection);
  command->set_command_type(adCmdStoredProc);
  command->set_command_text(u"sp_Missing");
  command->Parameters()->Append(command->CreateParameter(u"", adInteger, adParamOutput, 0));
  ::testing::Matcher<const Text&> names_the_procedure = ::testing::_;
  if (postgres()) names_the_procedure = ContainsInLowerCase(u"sp_missing");
  EXPECT_THAT([&] { command->Execute(); },
              RaisesAutomationError(kalvune::error::kProviderFailure, provider_name(),
                                    names_the_procedure));
  // The connection survives its statements' failures.
  EXPECT_EQ(connection->Execute(u"SELECT 1 AS FOne")->RecordCount(), 1);
}

TEST_P(AdoTest, AStatementTextRunsAsOneStatement) {
  // Several statements in one text: the server runs them all, SQLite refuses the text; neither
  // drops a part silently.
  const auto two_statements = [&] {
    Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (1); INSERT INTO t_RoundTrip (FID) VALUES (2)");
  };
  if (postgres()) {
    EXPECT_NO_THROW(two_statements());
  } else {
    EXPECT_THAT(two_statements,
                RaisesAutomationError(kalvune::error::kProviderFailure, provider_name(),
                                      u"the SQLite provider runs one statement at a time"));
  }
  // The count shows which outcome happened: 2 rows when both inserts ran, 0 when SQLite refused
  // the text.
  EXPECT_EQ(Open()->Execute(u"SELECT FID FROM t_RoundTrip")->RecordCount(), postgres() ? 2 : 0);
  Exec(u"INSERT INTO t_RoundTrip (FID) VALUES (3);");  // a closing ";" is no second statement
}

TEST_P(AdoTest, ClosedObjectsRefuseWork) {
  Ref<Connection> connection = Open();
  Ref<Recordset> rows = connection->Execute(u"SELECT FID FROM t_RoundTrip");
  rows->Close();
  // A closed recordset raises kObjectClosed when used, while a closed connection raises
  // kNoActiveConnection on Execute.
  EXPECT_THAT([&] { rows->RecordCount(); }, RaisesAutomationError(error::kObjectClosed));
  connection->Close();
  EXPECT_THAT([&] { connection->Execute(u"SELECT 1"); },
              RaisesAutomationError(error::kNoActiveConnection));
}

TEST_P(AdoTest, LateBoundMembersReachTheSameObjects) {
  Exec(u"INSERT INTO t_RoundTrip (FID, FName) VALUES (3, 'three')");
  Ref<Connection> connection = New<Connection>();
  // Members are reached here by name through the late-bound helpers instead of typed calls, and
  // the results must match what the typed tests see.
  CallMember(connection, u"Open", {Variant(connect_string())});
  PutMember(connection, u"CursorLocation", Variant(std::int32_t{adUseClient}));
  Ref<Object> rows = ToObject(
      CallMember(connection, u"Execute", {Variant(Text(u"SELECT FID, FName FROM t_RoundTrip"))}));
  EXPECT_EQ(GetMember(rows, u"RecordCount"), Variant(std::int32_t{1}));
  EXPECT_EQ(GetMember(rows, u"EOF"), Variant(false));
  Ref<Object> fields = ToObject(GetMember(rows, u"Fields"));
  // Item's argument goes through the late-bound path as well and still finds FName by its
  // lower-case name.
  Ref<Object> field = ToObject(GetMember(fields, u"Item", {Variant(Text(u"fname"))}));
  EXPECT_EQ(GetMember(field, u"Value"), Variant(Text(u"three")));
}

// Each test above runs once per backend from AllBackends, with the instance named by BackendName.
INSTANTIATE_TEST_SUITE_P(Providers, AdoTest, testing::AllBackends(), BackendName);

}  // namespace
}  // namespace kalvune::ado
