// The statement recorder and the fault injector of the test-support library, which reach every
// open and statement through the provider and session wrappers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/ado/command.h"
#include "platform/ado/recordset.h"
#include "platform/ado/snapshot_scope.h"
#include "platform/ado/sqlite_provider.h"
#include "tests/support/fault_injector.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/statement_recorder.h"
#include "tests/support/test_databases.h"

namespace kalvune::ado {
namespace {

using ::testing::ElementsAre;
using testing::RaisesAutomationError;

// Each test gets its own temporary SQLite database; Open goes through the registry on every call,
// so it reaches whatever wrappings are installed at that moment.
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
  // The recorder is installed before Open, so the session is connected under its wrapping; a
  // session opened earlier would not be seen.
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

  // The texts appear in the order the three objects sent them, with the placeholder kept as
  // written rather than the bound value.
  EXPECT_THAT(recorder.statements(),
              ElementsAre(u"INSERT INTO t_AcctGroup (FGroupID, FName) VALUES (12, 'x')",
                          u"Select FGroupID From t_AcctGroup Where FGroupID=12",
                          u"DELETE FROM t_AcctGroup WHERE FGroupID = ?"));
  const std::vector<RecordedStatement> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The bound value 12 is kept separately in the call's parameters.
  EXPECT_THAT(calls[2].parameters, ElementsAre(Variant(std::int32_t{12})));
  // The rows each statement's caller read.
  EXPECT_THAT(calls[1].rows, ElementsAre(ElementsAre(Variant(std::int32_t{12}))));
  // The INSERT returns no row stream, so nothing is recorded as read.
  EXPECT_THAT(calls[0].rows, ::testing::IsEmpty());
  // What the provider receives: the connect string without its "Provider=" choice.
  EXPECT_THAT(recorder.connections(),
              ElementsAre(u"Data Source=" + FromUtf8(database_.path().string())));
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
  // The failure comes from the SQLite provider, but the recorder sits in front of it and has
  // already kept the call.
  EXPECT_THAT([&] { command->Execute(); },  // SQLite has no procedures
              RaisesAutomationError(kalvune::error::kProviderFailure, kSqliteProviderName));
  const std::vector<RecordedStatement> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, u"GetICMaxNum");
  EXPECT_EQ(calls[0].type, adCmdStoredProc);
  // The output parameter has no input value, so it is recorded as an empty Variant.
  EXPECT_THAT(calls[0].parameters, ElementsAre(Variant(Text(u"t_Item")), Variant()));
}

TEST_F(ProviderWrapperTest, AnInjectedFaultFailsExactlyTheNthStatement) {
  ScopedStatementRecorder recorder;
  // The recorder was installed first, so it is the outer wrapper and records SELECT 2 before the
  // injector fails it; with the order reversed, SELECT 2 would be missing.
  ScopedFaultInjector fault(Operation::kExecute, 2, u"disk I/O error");
  Ref<Connection> connection = Open();
  connection->Execute(u"SELECT 1");
  EXPECT_THAT([&] { connection->Execute(u"SELECT 2"); },
              RaisesAutomationError(kalvune::error::kProviderFailure, kInjectedFaultSource,
                                    u"disk I/O error"));
  connection->Execute(u"SELECT 3");
  // Counting goes on after the failure: the third Execute is counted but not failed, because only
  // the second is targeted.
  EXPECT_EQ(fault.seen(), 3);
  // The failed statement was never sent.
  EXPECT_THAT(recorder.statements(), ElementsAre(u"SELECT 1", u"SELECT 2", u"SELECT 3"));
}

// A call that opens a connection, sends one statement, reads its two rows and learns that no
// third follows performs five operations, and each one of them can be the one that fails.
TEST_F(ProviderWrapperTest, AnInjectedFaultCanFailTheKthOperationOfACall) {
  // A fault aimed at the nth operation of one kind; seen equals nth because the call stops at that
  // operation.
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
  // Each case installs a new injector, which wraps the providers anew, so Open cannot reuse a
  // session from an earlier case and every case starts counting at its own connect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    ScopedFaultInjector fault(c.operation, c.nth, u"broken");
    EXPECT_THAT(
        [&] {
          Ref<Connection> connection = Open();
          // A client-side cursor reads every row during Execute, so the row fetches fall inside
          // the call under test.
          connection->set_cursor_location(adUseClient);
          connection->Execute(u"SELECT 1 UNION ALL SELECT 2");
        },
        RaisesAutomationError(kalvune::error::kProviderFailure, kInjectedFaultSource, u"broken"));
    EXPECT_EQ(fault.seen(), c.seen);
  }
  // The sixth operation never comes, because the call makes only five, so nothing fails and both
  // rows arrive.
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
  // The failed open leaves the connection closed; the retry succeeds because only the first
  // connect was targeted.
  EXPECT_EQ(connection->State(), adStateClosed);
  connection->Open(database_.ConnectString());
  EXPECT_EQ(connection->State(), adStateOpen);
}

// A wrapping is a shim in front of the providers: it sees the sessions connected while it is
// installed, for their whole life, and no other.
TEST_F(ProviderWrapperTest, AWrappingSeesTheSessionsConnectedWhileItIsInstalled) {
  // Opened before any wrapping, so its session comes from an unwrapped provider.
  Ref<Connection> before = Open();
  std::vector<Text> seen;
  Ref<Connection> during;
  {
    ScopedStatementRecorder recorder;
    during = Open();
    during->Execute(u"SELECT 1");
    // This statement is missing from seen, because the session of before predates the recorder.
    before->Execute(u"SELECT 2");
    Open()->Execute(u"SELECT 3");  // not the pooled session of `before`: a new one
    seen = recorder.statements();
  }
  ScopedStatementRecorder later;
  // The session of during was made under the first recorder, which is now removed, so later does
  // not see SELECT 4; SELECT 5 connects under later's wrapping.
  during->Execute(u"SELECT 4");
  Open()->Execute(u"SELECT 5");
  EXPECT_THAT(seen, ElementsAre(u"SELECT 1", u"SELECT 3"));
  EXPECT_THAT(later.statements(), ElementsAre(u"SELECT 5"));
}

// Every method of the wrappers is on the layer's road: a test that overrides one sees its calls.
TEST_F(ProviderWrapperTest, EveryWrapperMethodIsReached) {
  // Shared through shared_ptr by the test and every wrapper, so the counts are still readable
  // after the wrapping is removed.
  struct Calls {
    std::map<std::string, int> count;
    void Add(const char* method) { ++count[method]; }
  };
  auto calls = std::make_shared<Calls>();
  class CountingRows : public RowStreamWrapper {
   public:
    CountingRows(std::unique_ptr<RowStream> target, std::shared_ptr<Calls> calls)
        : RowStreamWrapper(std::move(target)), calls_(std::move(calls)) {}
    const Columns& columns() const override {
      calls_->Add("RowStream::columns");
      return RowStreamWrapper::columns();
    }
    bool Next(std::vector<Variant>& row) override {
      calls_->Add("RowStream::Next");
      return RowStreamWrapper::Next(row);
    }

   private:
    std::shared_ptr<Calls> calls_;
  };
  class CountingSession : public SessionWrapper {
   public:
    CountingSession(std::unique_ptr<Session> target, std::shared_ptr<Calls> calls)
        : SessionWrapper(std::move(target)), calls_(std::move(calls)) {}
    StatementResult Execute(const StatementRequest& request) override {
      calls_->Add("Session::Execute");
      StatementResult result = SessionWrapper::Execute(request);
      // Statements without rows, such as the DELETE, return no row stream, so only a present one
      // is wrapped.
      if (result.rows) result.rows = std::make_unique<CountingRows>(std::move(result.rows), calls_);
      return result;
    }
    std::vector<std::pair<Text, Variant>> Properties() override {
      calls_->Add("Session::Properties");
      return SessionWrapper::Properties();
    }
    void Reset() override {
      calls_->Add("Session::Reset");
      SessionWrapper::Reset();
    }
    bool Alive() override {
      calls_->Add("Session::Alive");
      return SessionWrapper::Alive();
    }
    std::size_t MemoryUsed() const override {
      calls_->Add("Session::MemoryUsed");
      return SessionWrapper::MemoryUsed();
    }
    bool OnlyReads(const StatementRequest& request) override {
      calls_->Add("Session::OnlyReads");
      return SessionWrapper::OnlyReads(request);
    }
    void BeginRead() override {
      calls_->Add("Session::BeginRead");
      SessionWrapper::BeginRead();
    }
    void Commit() override {
      calls_->Add("Session::Commit");
      SessionWrapper::Commit();
    }
    bool RetryOutsideSnapshot() const override {
      calls_->Add("Session::RetryOutsideSnapshot");
      return SessionWrapper::RetryOutsideSnapshot();
    }
    bool SendsReadsAhead() const override {
      calls_->Add("Session::SendsReadsAhead");
      return SessionWrapper::SendsReadsAhead();
    }

   private:
    std::shared_ptr<Calls> calls_;
  };
  class CountingProvider : public ProviderWrapper {
   public:
    CountingProvider(std::shared_ptr<Provider> target, std::shared_ptr<Calls> calls)
        : ProviderWrapper(std::move(target)), calls_(std::move(calls)) {}
    const Text& name() const override {
      calls_->Add("Provider::name");
      return ProviderWrapper::name();
    }
    std::unique_ptr<Session> Connect(TextView connect_string, TextView user,
                                     TextView password) override {
      calls_->Add("Provider::Connect");
      // Every session this provider connects is wrapped, so all of its calls are counted.
      return std::make_unique<CountingSession>(
          ProviderWrapper::Connect(connect_string, user, password), calls_);
    }
    Text CanonicalConnectString(TextView connect_string) const override {
      calls_->Add("Provider::CanonicalConnectString");
      return ProviderWrapper::CanonicalConnectString(connect_string);
    }

   private:
    std::shared_ptr<Calls> calls_;
  };

  {
    // The registry calls this once for each registered provider, including ODBC, when it rebuilds.
    ScopedWrapping wrapping([calls](std::shared_ptr<Provider> provider) {
      return std::make_shared<CountingProvider>(std::move(provider), calls);
    });
    {
      // SQLite's abs fails with an integer overflow on -9223372036854775807 - 1, the smallest
      // 64-bit integer, so that read fails only as it runs.
      SnapshotScope scope;
      Ref<Connection> connection = Open();
      // Reaches Session::Properties.
      connection->Properties()->Item(Variant(Text(u"DBMS Name")));
      connection->Execute(u"SELECT FGroupID FROM t_AcctGroup");
      // A read that fails as it runs, inside the read transaction.
      EXPECT_THAT([&] { connection->Execute(u"SELECT abs(-9223372036854775807 - 1)"); },
                  RaisesAutomationError(kalvune::error::kProviderFailure, kSqliteProviderName));
      // A write inside the scope; id -1 matches no row, and the statement only needs to be sent.
      connection->Execute(u"DELETE FROM t_AcctGroup WHERE FGroupID = -1");
    }
    Open()->Execute(u"SELECT 1");  // a pooled session: asked whether it lives
  }
  for (const char* method :
       {"Provider::name", "Provider::Connect", "Provider::CanonicalConnectString",
        "Session::Execute", "Session::Properties", "Session::Reset", "Session::Alive",
        "Session::MemoryUsed", "Session::OnlyReads", "Session::BeginRead", "Session::Commit",
        "Session::RetryOutsideSnapshot", "Session::SendsReadsAhead", "RowStream::columns",
        "RowStream::Next"}) {
    // Each listed method must have been called at least once while the wrapping was installed.
    EXPECT_GT(calls->count[method], 0) << method;
  }
}

}  // namespace
}  // namespace kalvune::ado
