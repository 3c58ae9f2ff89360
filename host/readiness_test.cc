#include "host/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/demo_database.h"
#include "host/host_environment.h"
#include "host/host_test_support.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

using namespace std::chrono_literals;

// Nothing listens on port 1 of the loopback address: the login fails at once.
const Text kUnreachable =
    u"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Database=acct;"
    u"Uid=clerk;Pwd=hunter2";

class ReadinessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareHostProcess(); }
  Text DemoConnectString() const { return FromUtf8(SqliteConnectString(demo_.database())); }
  testing::DemoFolder demo_;
};

TEST_F(ReadinessTest, ReadyWhenEveryDatabaseOpens) {
  ReadinessCheck check({DemoConnectString()}, 2s);
  const ReadinessReport report = check.Check();
  EXPECT_TRUE(report.ready);
  EXPECT_EQ(report.HttpStatus(), 200);
  ASSERT_EQ(report.databases.size(), 1u);
  EXPECT_TRUE(report.databases[0].ready);
  EXPECT_EQ(report.databases[0].reason, "");
}

TEST_F(ReadinessTest, ADatabaseThatCannotBeOpenedMakesTheHostUnreadyWithItsSecretsMasked) {
  ReadinessCheck check({DemoConnectString(), kUnreachable}, 5s);
  const ReadinessReport report = check.Check();
  EXPECT_FALSE(report.ready);
  EXPECT_EQ(report.HttpStatus(), 503);
  ASSERT_EQ(report.databases.size(), 2u);
  EXPECT_TRUE(report.databases[0].ready);
  EXPECT_FALSE(report.databases[1].ready);
  EXPECT_NE(report.databases[1].reason, "");
  const std::string page = report.ToJson().dump();
  EXPECT_EQ(page.find("hunter2"), std::string::npos) << page;
  EXPECT_NE(page.find("Pwd=***"), std::string::npos) << page;
}

TEST_F(ReadinessTest, AMissingDemoDatabaseIsNotReadyAndIsNotCreatedByTheCheck) {
  const std::filesystem::path missing = demo_.path() / "gone.db";
  ReadinessCheck check({FromUtf8(SqliteConnectString(missing.string()))}, 2s);
  const ReadinessReport report = check.Check();
  EXPECT_FALSE(report.ready);
  EXPECT_NE(report.databases[0].reason, "");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ReadinessTest, AFailureDescriptionThatQuotesASecretIsMasked) {
  ReadinessCheck check({u"Provider=Fake;Password=s3cret"}, 2s, [](const Text& connect_string) {
    Raise(3709, u"Fake", u"cannot open " + connect_string);
  });
  const ReadinessReport report = check.Check();
  ASSERT_FALSE(report.ready);
  EXPECT_EQ(report.databases[0].database, "Provider=Fake;Password=***");
  EXPECT_EQ(report.databases[0].reason, "cannot open Provider=Fake;Password=***");
}

// An opener that hangs until released, counting how often it was started. Its state is shared
// with the threads that run it, which may outlive the test.
class HangingOpener {
 public:
  ~HangingOpener() { Release(); }
  ReadinessCheck::Opener opener() {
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

TEST_F(ReadinessTest, ADatabaseThatHangsIsReportedAtTheDeadlineAndNotAskedAgainMeanwhile) {
  HangingOpener hanging;
  ReadinessCheck check({u"Provider=Slow"}, 50ms, hanging.opener());
  const ReadinessReport first = check.Check();
  ASSERT_FALSE(first.ready);
  EXPECT_EQ(first.databases[0].reason, "no answer within 50 ms");

  EXPECT_FALSE(check.Check().ready);
  EXPECT_EQ(hanging.started(), 1) << "a second check started another open of a hanging database";

  hanging.Release();
  // Once the hanging open has ended, the next check opens again (and this time answers).
  for (int attempt = 0; attempt < 100 && hanging.started() < 2; ++attempt) check.Check();
  EXPECT_EQ(hanging.started(), 2);
}

}  // namespace
}  // namespace kalvune::host
