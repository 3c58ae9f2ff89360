// The statement recorder and the fault injector of the test-support library, which reach every
// open and statement through the provider and session wrappers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ado/command.h"
#include "platform/ado/recordset.h"
#include "platform/ado/sqlite_provider.h"
#include "tests/support/fault_injector.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/statement_recorder.h"
#include "tests/support/test_databases.h"

namespace kalvune::ado {
namespace {

using ::testing::ElementsAre;
using testing::RaisesAutomationError;

class ProviderWrapperTest : public ::testing::Test {
 protected:
  Ref<Connection> Open() const {
    Ref<Connection> connection = New<Connection>();
    connection->Open(database_.ConnectString());
    return connection;
  }

  testing::TempSqliteDatabase database_;
};

TEST_F(ProviderWrapperTest, TheRecorderSeesEveryStatementInOrderFromEveryObject) {
  ScopedStatementRecorder recorder;
  Ref<Connection> connection = Open();
  connection->Execute(u"INSERT INTO t_AcctGroup (FGroupID, FName) VALUES (12, 'x')");
  Ref<Recordset> rows = New<Recordset>();
  rows->Open(u"Select FGroupID From t_AcctGroup Where FGroupID=12", Variant(connection));
  Ref<Command> command = New<Command>();
  command->set_active_connection(connection);
  command->set_command_text(u"DELETE FROM t_AcctGroup WHERE FGroupID = ?");
  command->Parameters()->Append(
      command->CreateParameter(u"", adInteger, adParamInput, 0, Variant(std::int32_t{12})));
  command->Execute();

  EXPECT_THAT(recorder.statements(),
              ElementsAre(u"INSERT INTO t_AcctGroup (FGroupID, FName) VALUES (12, 'x')",
                          u"Select FGroupID From t_AcctGroup Where FGroupID=12",
                          u"DELETE FROM t_AcctGroup WHERE FGroupID = ?"));
  const std::vector<RecordedStatement> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(calls[2].parameters, ElementsAre(Variant(std::int32_t{12})));
  EXPECT_THAT(recorder.connections(), ElementsAre(database_.ConnectString()));
}

TEST_F(ProviderWrapperTest, TheRecorderKeepsStoredProcedureNamesAndTypes) {
  ScopedStatementRecorder recorder;
  Ref<Command> command = New<Command>();
  command->set_active_connection(Open());
  command->set_command_type(adCmdStoredProc);
  command->set_command_text(u"GetICMaxNum");
  command->Parameters()->Append(command->CreateParameter(u"@TableName", adVarWChar, adParamInput,
                                                         50, Variant(Text(u"t_Item"))));
  command->Parameters()->Append(command->CreateParameter(u"@FInterID", adInteger, adParamOutput));
  EXPECT_THAT([&] { command->Execute(); },  // SQLite has no procedures
              RaisesAutomationError(kalvune::error::kProviderFailure, kSqliteProviderName));
  const std::vector<RecordedStatement> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, u"GetICMaxNum");
  EXPECT_EQ(calls[0].type, adCmdStoredProc);
  EXPECT_THAT(calls[0].parameters, ElementsAre(Variant(Text(u"t_Item")), Variant()));
}

TEST_F(ProviderWrapperTest, AnInjectedFaultFailsExactlyTheNthStatement) {
  Ref<Connection> connection = Open();
  ScopedStatementRecorder recorder;
  ScopedFaultInjector fault(Operation::kExecute, 2, u"disk I/O error");
  connection->Execute(u"SELECT 1");
  EXPECT_THAT([&] { connection->Execute(u"SELECT 2"); },
              RaisesAutomationError(kalvune::error::kProviderFailure, kInjectedFaultSource,
                                    u"disk I/O error"));
  connection->Execute(u"SELECT 3");
  EXPECT_EQ(fault.seen(), 3);
  // The failed statement was never sent.
  EXPECT_THAT(recorder.statements(), ElementsAre(u"SELECT 1", u"SELECT 2", u"SELECT 3"));
}

// A call that opens a connection, sends one statement, reads its two rows and learns that no
// third follows performs five operations, and each one of them can be the one that fails.
TEST_F(ProviderWrapperTest, AnInjectedFaultCanFailTheKthOperationOfACall) {
  struct Case {
    Operation operation;
    std::int32_t nth;
    std::int32_t seen;  // operations of the kind counted until the failure
  };
  const Case cases[] = {
      {Operation::kAny, 1, 1},     {Operation::kAny, 2, 2},     {Operation::kAny, 3, 3},
      {Operation::kAny, 4, 4},     {Operation::kFetch, 1, 1},   {Operation::kFetch, 2, 2},
      {Operation::kConnect, 1, 1}, {Operation::kExecute, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    ScopedFaultInjector fault(c.operation, c.nth, u"broken");
    EXPECT_THAT(
        [&] {
          Ref<Connection> connection = Open();
          connection->set_cursor_location(adUseClient);
          connection->Execute(u"SELECT 1 UNION ALL SELECT 2");
        },
        RaisesAutomationError(kalvune::error::kProviderFailure, kInjectedFaultSource, u"broken"));
    EXPECT_EQ(fault.seen(), c.seen);
  }
  ScopedFaultInjector beyond(Operation::kAny, 6, u"broken");
  Ref<Connection> connection = Open();
  connection->set_cursor_location(adUseClient);
  EXPECT_EQ(connection->Execute(u"SELECT 1 UNION ALL SELECT 2")->RecordCount(), 2);
}

TEST_F(ProviderWrapperTest, AnInjectedFaultCanFailAnOpen) {
  ScopedFaultInjector fault(Operation::kConnect, 1, u"login refused");
  Ref<Connection> connection = New<Connection>();
  EXPECT_THAT([&] { connection->Open(database_.ConnectString()); },
              RaisesAutomationError(kalvune::error::kProviderFailure, kInjectedFaultSource,
                                    u"login refused"));
  EXPECT_EQ(connection->State(), adStateClosed);
  connection->Open(database_.ConnectString());
  EXPECT_EQ(connection->State(), adStateOpen);
}

TEST_F(ProviderWrapperTest, ObserversStopWhenTheyGoOutOfScope) {
  Ref<Connection> connection = Open();
  std::vector<Text> seen;
  {
    ScopedStatementRecorder recorder;
    connection->Execute(u"SELECT 1");
    seen = recorder.statements();
  }
  ScopedStatementRecorder later;
  connection->Execute(u"SELECT 2");
  EXPECT_THAT(seen, ElementsAre(u"SELECT 1"));
  EXPECT_THAT(later.statements(), ElementsAre(u"SELECT 2"));
}

}  // namespace
}  // namespace kalvune::ado
