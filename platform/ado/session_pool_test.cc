/*
 * Tests the process's session pool through ordinary connections. A fake provider registered as
 * "Fake" counts connects, resets and closes, and reports which session served each statement, so
 * each test can check reuse, keying by connect string, the dropping of dead or unresettable
 * sessions, and that holders never share a session. BoundedPoolTest tightens the pool's options to
 * check waiting, the deadline error, eviction order, the idle memory budget and the idle timer,
 * and restores them afterwards. Parameterized tests repeat reuse and rollback on every backend,
 * and on the Postgres backends check that a session whose server restarted is dropped.
 */
#include "platform/ado/session_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ado/options.h"
#include "platform/ado/provider_registry.h"
#include "platform/ado/recordset.h"
#include "tests/support/backend_test.h"
#include "tests/support/postgres_server.h"
#include "tests/support/raises_automation_error.h"

namespace kalvune::ado {
namespace {

using testing::Backend;
using testing::BackendName;
using testing::BackendTest;
using testing::ContainsText;
using testing::RaisesAutomationError;

// A provider whose sessions tell what happened to them.
struct FakeState {
  // Also the source of session ids: Connect preincrements it, so the sessions are numbered 1, 2, 3
  // in the order opened, which closed_ids is compared against.
  std::atomic<int> connects{0};
  std::atomic<int> resets{0};
  std::atomic<int> closed{0};
  std::atomic<bool> alive{true};
  std::atomic<bool> reset_fails{false};
  // Counts the times a "hold" statement found its session already in use; any value above 0 means
  // two holders shared one.
  std::atomic<int> shared{0};
  std::atomic<int> property_reads{0};
  // Every session reports the same value, so with 100 each of N idle sessions holds N * 100 bytes.
  std::atomic<std::size_t> memory_used{0};  // what each session reports
  // Guards closed_ids, since a session can be destroyed on any of the test's threads.
  std::mutex mutex;
  std::vector<int> closed_ids;  // in the order closed
};

class FakeSession : public Session {
 public:
  FakeSession(FakeState& state, int id) : state_(state), id_(id) {}
  // Destroying a session is how it gets closed, so closed counts every session the pool discarded
  // or evicted.
  ~FakeSession() override {
    ++state_.closed;
    std::lock_guard lock(state_.mutex);
    state_.closed_ids.push_back(id_);
  }
  StatementResult Execute(const StatementRequest& request) override {
    if (request.text == u"fail") RaiseProviderError(u"Fake", u"statement failed");
    if (request.text == u"hold") {
      // Two holders at once would find the flag already set.
      if (in_use_.exchange(true)) ++state_.shared;
      // Yielding while the flag is set widens the window in which a second holder would be caught.
      std::this_thread::yield();
      in_use_ = false;
    }
    // The second member carries the session id; SessionId reads it back through Execute's second
    // argument.
    return {nullptr, id_};  // tells the holder which session served it
  }
  std::vector<std::pair<Text, Variant>> Properties() override {
    ++state_.property_reads;
    // The version is the read count, so a cached answer stays 1 while a refreshed one becomes 2.
    return {{u"DBMS Name", Variant(Text(u"Fake"))},
            {u"DBMS Version", Variant(state_.property_reads.load())}};
  }
  void Reset() override {
    ++state_.resets;
    // The reset is counted before it fails, so a test sees both the attempt and the close that
    // follows.
    if (state_.reset_fails) RaiseProviderError(u"Fake", u"cannot roll back");
  }
  // One flag answers for all sessions, so tests set it false only around the single open or
  // release they check.
  bool Alive() override { return state_.alive; }
  std::size_t MemoryUsed() const override { return state_.memory_used; }
  bool OnlyReads(const StatementRequest&) override { return true; }
  void BeginRead() override {}
  void Commit() override {}

 private:
  FakeState& state_;
  int id_;
  std::atomic<bool> in_use_{false};
};

class FakeProvider : public Provider {
 public:
  explicit FakeProvider(FakeState& state) : state_(state) {}
  const Text& name() const override { return name_; }
  // The connect string and credentials are ignored, so whether two opens share a session is
  // decided by the pool's key alone.
  std::unique_ptr<Session> Connect(TextView, TextView, TextView) override {
    return std::make_unique<FakeSession>(state_, ++state_.connects);
  }

 private:
  FakeState& state_;
  Text name_ = u"Fake";
};

class SessionPoolTest : public ::testing::Test {
 protected:
  // The pool is process-wide and its idle sessions refer to this fixture's state_, so they are
  // closed before a test and before state_ goes away.
  void SetUp() override { SessionPool::Instance().Clear(); }
  void TearDown() override { SessionPool::Instance().Clear(); }

  // The id of the session that serves a connection.
  static std::int32_t SessionId(const Ref<Connection>& connection) {
    std::int32_t id = 0;
    connection->Execute(u"which", &id);
    return id;
  }
  Ref<Connection> Open(const Text& connect_string = u"Provider=Fake;Database=a") {
    Ref<Connection> connection = New<Connection>();
    connection->Open(connect_string);
    return connection;
  }

  FakeState state_;
  // Declared after state_, so the provider is built after the state it refers to and unregistered
  // before it is destroyed.
  ScopedProvider provider_{u"Fake", std::make_shared<FakeProvider>(state_)};
};

TEST_F(SessionPoolTest, AReleasedSessionServesTheNextOpenAfterAReset) {
  // The temporary connection is released at the end of this statement, so its session is reset
  // (resets == 1) and idle before the next open.
  const std::int32_t first = SessionId(Open());
  EXPECT_EQ(state_.resets, 1);
  EXPECT_EQ(SessionId(Open()), first);
  EXPECT_EQ(state_.connects, 1);
}

TEST_F(SessionPoolTest, ASessionIsNeverHandedToTwoHolders) {
  // Both connections are held at once, so the second open cannot take the first session and must
  // connect.
  Ref<Connection> a = Open();
  Ref<Connection> b = Open();
  EXPECT_NE(SessionId(a), SessionId(b));
  EXPECT_EQ(state_.connects, 2);
}

TEST_F(SessionPoolTest, SessionsArePooledPerConnectString) {
  const std::int32_t a = SessionId(Open(u"Provider=Fake;Database=a"));
  const std::int32_t b = SessionId(Open(u"Provider=Fake;Database=b"));
  EXPECT_NE(a, b);
  // Each connect string gets its own idle session back, not just any idle session of the provider.
  EXPECT_EQ(SessionId(Open(u"Provider=Fake;Database=a")), a);
  EXPECT_EQ(SessionId(Open(u"Provider=Fake;Database=b")), b);
}

TEST_F(SessionPoolTest, ADeadSessionIsClosedInsteadOfHandedOut) {
  const std::int32_t first = SessionId(Open());  // back in the pool
  // Dead only during the checkout: the pool must close session 1 (closed == 1) and connect a new
  // one.
  state_.alive = false;
  Ref<Connection> next = Open();
  state_.alive = true;
  EXPECT_NE(SessionId(next), first);
  EXPECT_EQ(state_.closed, 1);
}

TEST_F(SessionPoolTest, ASessionThatCannotBeResetIsClosed) {
  Ref<Connection> holder = Open();
  const std::int32_t first = SessionId(holder);
  state_.reset_fails = true;
  // Releasing runs the failing reset, and the pool closes the session instead of keeping it idle.
  holder.reset();
  state_.reset_fails = false;
  EXPECT_EQ(state_.closed, 1);
  EXPECT_NE(SessionId(Open()), first);
}

TEST_F(SessionPoolTest, ASessionThatDiedOnAStatementIsDropped) {
  Ref<Connection> holder = Open();
  const std::int32_t first = SessionId(holder);
  state_.alive = false;
  EXPECT_THAT(
      [&] { holder->Execute(u"fail"); },
      RaisesAutomationError(kalvune::error::kProviderFailure, u"Fake", u"statement failed"));
  // Alive again before the release, so the drop can only come from the statement's failure.
  state_.alive = true;  // a later health check could not tell any more
  holder.reset();
  EXPECT_NE(SessionId(Open()), first);
}

TEST_F(SessionPoolTest, AStreamingCursorKeepsItsSessionFromOtherHolders) {
  // The fake returns no rows, so use SQLite for a real stream.
  testing::TempSqliteDatabase database;
  Ref<Connection> connection = New<Connection>();
  connection->Open(database.ConnectString());
  connection->Execute(u"INSERT INTO t_User (FUserID, FName) VALUES (1, 'a')");
  connection->Execute(u"INSERT INTO t_User (FUserID, FName) VALUES (2, 'b')");
  const PoolStatistics before = SessionPool::Instance().statistics();
  // A server-side cursor keeps the session held after its connection lets go.
  Ref<Recordset> rows = connection->Execute(u"SELECT FUserID FROM t_User");  // server-side
  connection.reset();  // the recordset still holds it
  Ref<Connection> other = New<Connection>();
  other->Open(database.ConnectString());
  // Exactly one new connect: the held session is not handed to the second connection.
  EXPECT_EQ(SessionPool::Instance().statistics().connects, before.connects + 1);
  rows->MoveNext();
  // Two rows were inserted, so two moves from the first row pass the last.
  rows->MoveNext();
  EXPECT_TRUE(rows->eof());
}

TEST_F(SessionPoolTest, ConcurrentHoldersNeverShareASession) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      // The temporary connection goes back at the end of each round, so at most kThreads sessions
      // are held at any moment.
      for (int i = 0; i < kRounds; ++i) Open()->Execute(u"hold");
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(state_.shared, 0);
  EXPECT_LE(state_.connects, kThreads);  // every other open was served from the pool
  const PoolStatistics statistics = SessionPool::Instance().statistics();
  // Every session opened and not closed must be idle once all threads have joined.
  EXPECT_EQ(statistics.idle, state_.connects - state_.closed);
}

using ConnectionPropertiesTest = SessionPoolTest;

TEST_F(ConnectionPropertiesTest, TheProviderIsAskedOnceUntilRefresh) {
  Ref<Connection> connection = Open();
  EXPECT_EQ(connection->Properties()->Item(u"DBMS Name")->Value(), Variant(Text(u"Fake")));
  // The lookup ignores case, and the cached value is still 1 because the provider was asked once.
  EXPECT_EQ(connection->Properties()->Item(u"dbms version")->Value(), Variant(1));
  EXPECT_EQ(state_.property_reads, 1);
  Ref<Properties> properties = connection->Properties();
  properties->Refresh();
  EXPECT_EQ(properties->Item(u"DBMS Version")->Value(), Variant(2));
  // Another collection of the same connection sees the refreshed answer.
  EXPECT_EQ(connection->Properties()->Item(u"DBMS Version")->Value(), Variant(2));
  EXPECT_EQ(state_.property_reads, 2);
  connection->Close();
  // A collection whose connection was closed cannot refresh.
  EXPECT_THAT([&] { properties->Refresh(); }, RaisesAutomationError(error::kObjectClosed));
}

// The bounds of the pool, on the fake provider: caps that make an open wait and then fail, and
// the idle timer.
class BoundedPoolTest : public SessionPoolTest {
 protected:
  void SetUp() override {
    SessionPoolTest::SetUp();
    Bound([](Options& options) {
      // Two of a database, three in all, and a 200 ms wait: small enough for tests to reach each
      // cap with a few opens.
      options.sessions_per_database = 2;
      options.sessions_total = 3;
      options.acquire_timeout = std::chrono::milliseconds(200);
    });
  }
  void TearDown() override {
    // The pool outlives the test, so the options it had when the fixture was built are put back
    // before the pool is cleared.
    Configure(configured_);
    SessionPoolTest::TearDown();
  }
  // Configures the process's pool as `change` says, beside the options it runs with now.
  template <class Change>
  void Bound(Change change) {
    // Starting from the configured options keeps every field the change leaves alone at its
    // process value.
    Options options = ConfiguredOptions();
    change(options);
    Configure(options);
  }

 private:
  const Options configured_ = ConfiguredOptions();
};

TEST_F(BoundedPoolTest, AnOpenBeyondTheCapWaitsForASessionToComeBack) {
  // a and b fill database a's cap of 2, so c can only be served when one of them comes back.
  Ref<Connection> a = Open();
  Ref<Connection> b = Open();
  const std::int32_t released = SessionId(b);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // 50 ms is well inside the 200 ms acquire_timeout, so c's wait ends with b's session and not
    // with an error.
    b.reset();
  });
  const Ref<Connection> c = Open();  // waits for b's session
  later.join();
  EXPECT_EQ(SessionId(c), released);
  EXPECT_EQ(state_.connects, 2);
}

TEST_F(BoundedPoolTest, AnOpenBeyondTheCapsFailsClearlyAtItsDeadline) {
  struct Case {
    const char* what;
    std::vector<Text> held;  // connect strings held open
    Text next;
  };
  const std::vector<Case> cases = {
      {"per database",
       {u"Provider=Fake;Database=a", u"Provider=Fake;Database=a"},
       u"Provider=Fake;Database=a"},
      {"in all",
       {u"Provider=Fake;Database=a", u"Provider=Fake;Database=a", u"Provider=Fake;Database=b"},
       u"Provider=Fake;Database=c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop, so each case's sessions are released before the next case opens
    // its own.
    std::vector<Ref<Connection>> held;
    for (const Text& connect_string : c.held) held.push_back(Open(connect_string));
    const int connects = state_.connects;
    EXPECT_THAT(
        [&] { Open(c.next); },
        RaisesAutomationError(kalvune::error::kProviderFailure, u"Fake",
                              ContainsText(u"no database session became free within 200 ms")));
    EXPECT_EQ(state_.connects, connects) << "nothing was opened beyond the caps";
  }
}

TEST_F(BoundedPoolTest, AnIdleSessionOfAnotherDatabaseMakesRoomUnderTheTotalCap) {
  { Open(u"Provider=Fake;Database=a"); }  // idle now
  Ref<Connection> b1 = Open(u"Provider=Fake;Database=b");
  Ref<Connection> b2 = Open(u"Provider=Fake;Database=b");
  const Ref<Connection> c = Open(u"Provider=Fake;Database=c");
  EXPECT_EQ(state_.closed, 1) << "the idle session of a was closed";
  // b1, b2 and c remain open; the idle session was evicted rather than c waiting.
  EXPECT_EQ(SessionPool::Instance().statistics().open, 3);
}

TEST_F(BoundedPoolTest, TheIdleSessionUsedLeastRecentlyIsClosedFirst) {
  const std::int64_t evicted = SessionPool::Instance().statistics().evicted;
  { Open(u"Provider=Fake;Database=a"); }  // session 1
  { Open(u"Provider=Fake;Database=b"); }  // session 2
  { Open(u"Provider=Fake;Database=c"); }  // session 3
  { Open(u"Provider=Fake;Database=a"); }  // session 1 again: now the most recently used
  // Sessions 1, 2 and 3 are idle at the total cap; reopening a moved session 1 to the front, so
  // session 2 is the least recently used and is evicted.
  const Ref<Connection> d = Open(u"Provider=Fake;Database=d");
  EXPECT_EQ(state_.closed_ids, std::vector<int>{2});
  EXPECT_EQ(SessionPool::Instance().statistics().evicted - evicted, 1);
}

TEST_F(BoundedPoolTest, IdleSessionsStayWithinTheirMemoryBudget) {
  Bound([](Options& options) {
    options.sessions_total = 10;
    // At 100 bytes each, two idle sessions (200) fit in 250 and three (300) do not.
    options.idle_session_memory = 250;
  });
  state_.memory_used = 100;
  {
    const Ref<Connection> a = Open(u"Provider=Fake;Database=a");
    const Ref<Connection> b = Open(u"Provider=Fake;Database=b");
    const Ref<Connection> c = Open(u"Provider=Fake;Database=c");
    // Three held sessions report 300 bytes, but only idle sessions count against the budget.
    EXPECT_TRUE(state_.closed_ids.empty()) << "held sessions are not the budget's";
  }  // given back c, b, a: a is the most recent
  // Returned in reverse order of declaration: after c (100) and b (200), a's return makes 300, so
  // session 3, the least recently returned, is closed.
  EXPECT_EQ(state_.closed_ids, std::vector<int>{3});
  const PoolStatistics statistics = SessionPool::Instance().statistics();
  EXPECT_EQ(statistics.idle, 2);
  EXPECT_EQ(statistics.idle_bytes, 200);
}

TEST_F(BoundedPoolTest, TheTimerClosesIdleSessionsWithoutAnotherCall) {
  // 20 ms of idleness is enough for the timer to close the session while the test only sleeps.
  Bound([](Options& options) { options.idle_timeout = std::chrono::milliseconds(20); });
  { Open(); }
  // Bounded: two seconds at most.
  for (int i = 0; i < 200 && state_.closed == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state_.closed, 1);
  EXPECT_EQ(SessionPool::Instance().statistics().idle, 0);
  EXPECT_EQ(SessionPool::Instance().statistics().open, 0);
}

class PoolReuseTest : public BackendTest {};

// Clearing first makes the first open a real connect, so the deltas are exactly 1 connect and 999
// reuses.
TEST_P(PoolReuseTest, AThousandOpensReuseOneSession) {
  SessionPool::Instance().Clear();
  const PoolStatistics before = SessionPool::Instance().statistics();
  for (int i = 0; i < 1000; ++i) {
    Ref<Connection> connection = New<Connection>();
    connection->Open(connect_string());
  }
  const PoolStatistics after = SessionPool::Instance().statistics();
  EXPECT_EQ(after.connects - before.connects, 1);
  EXPECT_EQ(after.reuses - before.reuses, 999);
}

TEST_P(PoolReuseTest, AnOpenTransactionIsRolledBackBeforeTheNextHolder) {
  SessionPool::Instance().Clear();
  {
    Ref<Connection> connection = New<Connection>();
    connection->Open(connect_string());
    // The transaction is left open when the connection is released, so only the pool's reset can
    // undo the insert.
    connection->Execute(u"BEGIN");
    connection->Execute(u"INSERT INTO t_User (FUserID, FName) VALUES (77, 'uncommitted')");
  }
  Ref<Connection> next = New<Connection>();
  next->Open(connect_string());
  // A client-side cursor gives a known RecordCount.
  next->set_cursor_location(adUseClient);
  EXPECT_EQ(next->Execute(u"SELECT FUserID FROM t_User WHERE FUserID = 77")->RecordCount(), 0);
  // Autocommit is on again: a row written now is seen by another session.
  next->Execute(u"INSERT INTO t_User (FUserID, FName) VALUES (78, 'committed')");
  Ref<Connection> other = New<Connection>();
  // next is still held, so this open gets a different session, which only sees committed rows.
  other->Open(connect_string());
  other->set_cursor_location(adUseClient);
  EXPECT_EQ(other->Execute(u"SELECT FUserID FROM t_User WHERE FUserID = 78")->RecordCount(), 1);
}

class ServerPoolTest : public BackendTest {};

// A pooled session whose server went away a moment ago is dropped, and the open after it logs in
// again. Neither provider asks the server at every open: the native provider sees at the checkout,
// on its socket, that the server closed the link, and the open serves at once; the ODBC provider
// asks only after the session waited idle for a while, so its next statement fails first.
TEST_P(ServerPoolTest, ASessionWhoseServerWentAwayIsDroppedAndTheNextOpenLogsIn) {
  SessionPool::Instance().Clear();
  { New<Connection>()->Open(connect_string()); }  // one idle session in the pool
  testing::PostgresServer* server = testing::PostgresEnvironment::MutableServer();
  // Restarting the server cuts the link of the idle session, which the pool does not notice until
  // it is used.
  server->Stop();
  server->Start();
  const PoolStatistics before = SessionPool::Instance().statistics();
  {
    Ref<Connection> connection = New<Connection>();
    connection->Open(connect_string());
    connection->set_cursor_location(adUseClient);
    if (GetParam() == Backend::kPostgresOverOdbc) {
      EXPECT_THAT([&] { connection->Execute(u"SELECT 1 AS FOne"); },
                  RaisesAutomationError(kalvune::error::kProviderFailure, provider_name()));
    } else {
      EXPECT_EQ(connection->Execute(u"SELECT 1 AS FOne")->RecordCount(), 1);
    }
  }
  Ref<Connection> connection = New<Connection>();
  connection->Open(connect_string());
  connection->set_cursor_location(adUseClient);
  EXPECT_EQ(connection->Execute(u"SELECT 1 AS FOne")->RecordCount(), 1);
  const PoolStatistics after = SessionPool::Instance().statistics();
  // Either way the stale session is discarded once and one new login replaces it: at the first
  // open for the native provider, at the second for ODBC.
  EXPECT_EQ(after.discarded - before.discarded, 1);
  EXPECT_EQ(after.connects - before.connects, 1);
}

INSTANTIATE_TEST_SUITE_P(Providers, PoolReuseTest, testing::AllBackends(), BackendName);
// Only a server can go away under its clients.
INSTANTIATE_TEST_SUITE_P(Providers, ServerPoolTest, testing::PostgresBackends(), BackendName);

}  // namespace
}  // namespace kalvune::ado
