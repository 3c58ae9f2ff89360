/*
 * Tests ReadinessMonitor with real database opens and with fake openers that raise or hang. It
 * covers the back-off arithmetic, that nothing runs before Start, and that failures make the host
 * unready with masked reasons. It also covers a database that appears later becoming ready without
 * waiting an interval, and a hanging open being reported at the deadline and not started again.
 * Finally, a thousand databases are checked on at most four threads without touching the session
 * pool. Eventually polls a condition until it holds or gives up.
 */
#include "host/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host/demo_database.h"
#include "host/host_environment.h"
#include "host/host_test_support.h"
#include "host/running_server.h"
#include "platform/ado/session_pool.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// Nothing listens on port 1 of the loopback address: the login fails at once.
const Text kUnreachable =
    u"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Database=acct;"
    u"Uid=clerk;Pwd=hunter2";

// The short interval lets passed or failed databases be checked again many times within a test,
// and the deadline is long enough that a real open is not cut off.
ReadinessMonitor::Options Quick(std::chrono::milliseconds interval = 20ms,
                                std::chrono::milliseconds deadline = 2s) {
  // first_retry and checkers keep their defaults of 100 ms and 4.
  return {.interval = interval, .deadline = deadline};
}

// True once every database has been checked.
bool AllChecked(const ReadinessMonitor& monitor) {
  for (const DatabaseReadiness& database : monitor.Databases()) {
    if (!database.checked) return false;
  }
  return true;
}

class ReadinessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareHostProcess(); }
  Text DemoConnectString() const { return FromUtf8(SqliteConnectString(demo_.database())); }
  testing::DemoFolder demo_;
};

TEST(ReadinessRetryDelay, BacksOffFromTheFirstRetryUpToTheInterval) {
  const ReadinessMonitor::Options options{.interval = 10s, .first_retry = 100ms};
  // 8 failures double 100 ms up to 12800 ms, which is capped at 10 s; 1000 failures stop doubling
  // early and give the same.
  const std::vector<std::pair<int, std::chrono::milliseconds>> cases = {
      {0, 10s},    {1, 100ms},  {2, 200ms},  {3, 400ms}, {4, 800ms},
      {5, 1600ms}, {6, 3200ms}, {7, 6400ms}, {8, 10s},   {1000, 10s}};
  for (const auto& [failures, delay] : cases) {
    EXPECT_EQ(ReadinessMonitor::RetryDelay(failures, options), delay) << failures << " failures";
  }
  const ReadinessMonitor::Options short_interval{.interval = 150ms, .first_retry = 100ms};
  EXPECT_EQ(ReadinessMonitor::RetryDelay(1, short_interval), 100ms);
  // 100 ms doubled is 200 ms, over the 150 ms interval, so the interval is returned.
  EXPECT_EQ(ReadinessMonitor::RetryDelay(2, short_interval), 150ms) << "past the interval";
}

TEST_F(ReadinessTest, ChecksNothingBeforeStart) {
  std::atomic<int> opened = 0;
  {
    // The opener counts its calls, and the monitor is destroyed at the closing brace before the
    // count is read, so any check it had started would be counted.
    ReadinessMonitor monitor({DemoConnectString()}, Quick(), [&](const Text&) { ++opened; });
    // The sleep would give a checker time to run had the constructor started one.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(monitor.Summary().ready);
    EXPECT_EQ(monitor.Databases()[0].reason, "not checked yet");
  }
  EXPECT_EQ(opened.load(), 0);
}

// A database that fails its first check is checked again a fraction of a second later, not an
// interval later: with an interval of ten minutes, it is ready soon after it appears.
TEST_F(ReadinessTest, ADatabaseThatFailedIsCheckedAgainSoon) {
  const std::filesystem::path late = demo_.path() / "late.db";
  // With an interval of ten minutes, only the short retry can bring this database back within the
  // test.
  ReadinessMonitor monitor({FromUtf8(SqliteConnectString(late.string()))},
                           {.interval = 600s, .first_retry = 10ms});
  monitor.Start();
  // Waits for the first check to end, which fails because the file is not there yet.
  ASSERT_TRUE(Eventually([&] { return AllChecked(monitor); }));
  EXPECT_FALSE(monitor.Summary().ready);
  std::filesystem::copy_file(demo_.database(), late);
  EXPECT_TRUE(Eventually([&] { return monitor.Summary().ready; }));
}

TEST_F(ReadinessTest, ReadyOnceEveryDatabaseOpened) {
  ReadinessMonitor monitor({DemoConnectString()}, Quick());
  monitor.Start();
  ASSERT_TRUE(Eventually([&] { return monitor.Summary().ready; }));
  const ReadinessSummary summary = monitor.Summary();
  EXPECT_EQ(summary.HttpStatus(), 200);
  EXPECT_EQ(summary.databases, 1);
  EXPECT_EQ(summary.unready, 0);
  const std::vector<DatabaseReadiness> databases = monitor.Databases();
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_TRUE(databases[0].ready);
  EXPECT_EQ(databases[0].reason, "");
}

TEST_F(ReadinessTest, ADatabaseThatCannotBeOpenedMakesTheHostUnreadyWithItsSecretsMasked) {
  // One real database and one that fails, so the unready count is exactly one.
  ReadinessMonitor monitor({DemoConnectString(), kUnreachable}, Quick());
  monitor.Start();
  ASSERT_TRUE(Eventually([&] { return AllChecked(monitor); }));
  const ReadinessSummary summary = monitor.Summary();
  EXPECT_FALSE(summary.ready);
  EXPECT_EQ(summary.HttpStatus(), 503);
  EXPECT_EQ(summary.unready, 1);
  EXPECT_EQ(summary.ToJson(), nlohmann::json::parse(R"({"ready":false,"databases":2,"unready":1})"))
      << "the summary names no database and quotes no error";
  const std::vector<DatabaseReadiness> databases = monitor.Databases();
  ASSERT_EQ(databases.size(), 2u);
  EXPECT_TRUE(databases[0].ready);
  EXPECT_FALSE(databases[1].ready);
  EXPECT_NE(databases[1].reason, "");
  const std::string detail = ReadinessDetailJson(summary, databases).dump();
  // The password from the connect string may appear in the detail only in masked form.
  EXPECT_EQ(detail.find("hunter2"), std::string::npos) << detail;
  EXPECT_NE(detail.find("Pwd=***"), std::string::npos) << detail;
}

TEST_F(ReadinessTest, AMissingDatabaseIsNotReadyIsNotCreatedAndIsReadyOnceItIsThere) {
  const std::filesystem::path missing = demo_.path() / "gone.db";
  ReadinessMonitor monitor({FromUtf8(SqliteConnectString(missing.string()))}, Quick());
  monitor.Start();
  ASSERT_TRUE(Eventually([&] { return AllChecked(monitor); }));
  EXPECT_FALSE(monitor.Summary().ready);
  EXPECT_NE(monitor.Databases()[0].reason, "");
  // The failed check must not have created the file it tried to open.
  EXPECT_FALSE(std::filesystem::exists(missing));

  std::filesystem::copy_file(demo_.database(), missing);
  EXPECT_TRUE(Eventually([&] { return monitor.Summary().ready; }))
      << "a database that came back is ready at its next check";
}

TEST_F(ReadinessTest, AFailureDescriptionThatQuotesASecretIsMasked) {
  ReadinessMonitor monitor(
      {u"Provider=Fake;Password=s3cret"}, Quick(),
      [](const Text& connect_string) { Raise(3709, u"Fake", u"cannot open " + connect_string); });
  monitor.Start();
  ASSERT_TRUE(Eventually([&] { return AllChecked(monitor); }));
  const std::vector<DatabaseReadiness> databases = monitor.Databases();
  EXPECT_EQ(databases[0].database, "Provider=Fake;Password=***");
  EXPECT_EQ(databases[0].reason, "cannot open Provider=Fake;Password=***");
}

// An opener that hangs until released, counting how often it was started. Its state is shared
// with the threads that run it, which may outlive the test.
class HangingOpener {
 public:
  // Releasing on destruction lets a checker still stuck in the opener finish once the test ends.
  ~HangingOpener() { Release(); }
  ReadinessMonitor::Opener opener() {
    // The lambda holds the state by shared_ptr, so a detached checker can still run it after the
    // HangingOpener is gone.
    return [state = state_](const Text&) {
      ++state->started;
      std::unique_lock lock(state->mutex);
      state->released_signal.wait(lock, [&] { return state->released; });
    };
  }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->released_signal.notify_all();
  }
  int started() const { return state_->started; }

 private:
  struct State {
    std::atomic<int> started = 0;
    std::mutex mutex;
    std::condition_variable released_signal;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(ReadinessTest, ADatabaseThatHangsIsUnreadyAtTheDeadlineAndNotAskedAgainMeanwhile) {
  HangingOpener hanging;
  // With an interval of 5 ms and a deadline of 50 ms, the check passes its deadline long before
  // the opener returns.
  ReadinessMonitor monitor({u"Provider=Slow"}, Quick(5ms, 50ms), hanging.opener());
  monitor.Start();
  ASSERT_TRUE(Eventually([&] { return hanging.started() == 1; }));
  // While the open hangs within its deadline, the database is not yet checked and so not ready.
  EXPECT_FALSE(monitor.Summary().ready) << "not checked yet is not ready";
  // checked becomes true because Databases marks the overdue check, not because the check ended.
  ASSERT_TRUE(Eventually([&] { return monitor.Databases()[0].checked; }));
  EXPECT_EQ(monitor.Databases()[0].reason, "no answer within 50 ms");
  EXPECT_FALSE(monitor.Summary().ready);
  std::this_thread::sleep_for(50ms);  // ten intervals
  // The database stays in_check while its open hangs, so no second open starts across ten
  // intervals.
  EXPECT_EQ(hanging.started(), 1) << "another check of a database that hangs began";

  hanging.Release();
  // Once the hanging open has ended, the next interval opens it again (and this time it answers).
  EXPECT_TRUE(Eventually([&] { return hanging.started() >= 2; }));
}

// Many companies on one host: a thousand databases, checked on a few threads, outside the pool.
TEST_F(ReadinessTest, AThousandDatabasesAreCheckedOnAFewThreadsWithoutThePool) {
  std::vector<Text> databases;
  for (const std::string& path : testing::CompanyDatabases(demo_, 1000)) {
    databases.push_back(FromUtf8(SqliteConnectString(path)));
  }
  // Pool counters are read before and after the checks to show the checks bypass the pool.
  const ado::PoolStatistics pool_before = ado::SessionPool::Instance().statistics();
  std::mutex mutex;
  std::set<std::thread::id> threads;
  // The opener records each thread it runs on, then opens the way the default opener does; mutex
  // and threads are declared before the monitor, so they outlive it.
  ReadinessMonitor monitor(databases, {.interval = 10s}, [&](const Text& connect_string) {
    {
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    ReadinessMonitor::OpenOutsideThePool(connect_string);
  });
  monitor.Start();
  ASSERT_TRUE(Eventually([&] { return monitor.Summary().ready; }));
  const ReadinessSummary summary = monitor.Summary();
  EXPECT_EQ(summary.databases, 1000);
  // The summary's size does not grow with the number of databases.
  EXPECT_LT(summary.ToJson().dump().size(), 2048u);
  {
    const std::lock_guard lock(mutex);
    // No more threads than the default of four checkers may have run the opener.
    EXPECT_LE(threads.size(), 4u);
  }
  const ado::PoolStatistics pool_after = ado::SessionPool::Instance().statistics();
  EXPECT_EQ(pool_after.connects, pool_before.connects) << "a check went through the pool";
  EXPECT_EQ(pool_after.open, pool_before.open);
}

}  // namespace
}  // namespace kalvune::host
