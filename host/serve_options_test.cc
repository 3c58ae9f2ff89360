// `kalvune serve`'s options of the data path, applied in a process of their own: the statement
// ceiling and the session pool's caps and idle timer are process-wide, so each test starts the
// program and watches it from outside, through its answers and its metrics.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <thread>

#include "host/command_line.h"
#include "host/running_server.h"
#include "platform/ado/options.h"

namespace kalvune::host {
namespace {

using testing::Eventually;
using testing::HttpAnswer;
using testing::MetricSample;

// `kalvune serve --bind 127.0.0.1 --port 0 ARGS...`, stopped with SIGTERM when the test ends.
class ServeProcess {
 public:
  ServeProcess(const testing::DemoFolder& demo, std::vector<std::string> args) {
    args.insert(args.begin(), {KALVUNE_PROGRAM, "serve", "--bind", "127.0.0.1", "--port", "0",
                               "--db", demo.database()});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    log_ = (demo.path() / "serve.log").string();
    const std::string& log = log_;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      close(out[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    port_ = ReadPort(out[0]);
    close(out[0]);
  }
  ~ServeProcess() { Terminate(); }

  // Sends SIGTERM and answers the exit status; -1 when the program did not exit within 15 s (it
  // is killed then) or exited on a signal.
  int Terminate() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }
  // What the program wrote to standard error.
  std::string Log() const {
    std::ifstream file(log_);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // Asks the program to read its tenants and data-sources files again.
  void Reload() const { kill(pid_, SIGHUP); }

  // 0 when the program did not say where it serves within 30 s.
  int port() const { return port_; }
  std::optional<HttpAnswer> Post(const std::string& path, const nlohmann::json& body) const {
    return testing::Fetch(port_, "POST", path, body.dump());
  }
  std::string Metrics() const {
    const std::optional<HttpAnswer> answer = testing::Fetch(port_, "GET", "/metrics");
    return answer ? answer->body : std::string();
  }

 private:
  // The port of the line "Kalvune is serving on http://127.0.0.1:PORT/".
  static int ReadPort(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    constexpr std::string_view kAddress = "http://127.0.0.1:";
    const std::size_t at = text.find(kAddress);
    if (at == std::string::npos) return 0;
    return std::atoi(text.c_str() + at + kAddress.size());
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

nlohmann::json Args(const std::string& property_string, int user) {
  return {{"args", {property_string, user}}};
}

class ServeOptionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo_ = new testing::DemoFolder(); }
  static void TearDownTestSuite() { delete demo_; }

  static testing::DemoFolder* demo_;
};
testing::DemoFolder* ServeOptionsTest::demo_ = nullptr;

TEST_F(ServeOptionsTest, AStatementOnALockedDatabaseEndsAtTheStatementTimeout) {
  testing::LockedDatabase locked(*demo_);
  const ServeProcess serve(*demo_, {"--allow", locked.ConnectString(), "--statement-timeout", "1"});
  ASSERT_NE(serve.port(), 0);
  const int user = testing::UserWithGroups(*demo_);
  const std::optional<HttpAnswer> answer =
      serve.Post("/api/Kalvune.CUserZBInfo/GetUserZB", Args(locked.PropertyString(user), user));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const nlohmann::json envelope = nlohmann::json::parse(answer->body);
  EXPECT_EQ(envelope["ok"], false) << answer->body;
  EXPECT_NE(envelope["error"]["description"].get<std::string>().find(
                "locked by another connection for longer than the statement's limit of 1000 ms"),
            std::string::npos)
      << answer->body;
}

// Two calls of one database run, but with one session allowed per database only one holds a
// session; the other waits for it.
TEST_F(ServeOptionsTest, ThePoolHoldsNoMoreSessionsOfADatabaseThanAllowed) {
  testing::LockedDatabase locked(*demo_);
  const ServeProcess serve(*demo_, {"--allow", locked.ConnectString(), "--threads", "4",
                                    "--database-workers", "2", "--pool-per-database", "1"});
  ASSERT_NE(serve.port(), 0);
  const int user = testing::UserWithGroups(*demo_);
  auto call = [&] {
    return std::async(std::launch::async, [&] {
      return serve.Post("/api/Kalvune.CUserZBInfo/GetUserZB",
                        Args(locked.PropertyString(user), user));
    });
  };
  auto first = call();
  auto second = call();
  std::string page;
  EXPECT_TRUE(Eventually([&] {
    page = serve.Metrics();
    return MetricSample(page, "kalvune_calls_in_flight", "locked.db") == 2;
  })) << page;
  // The process opened no other database: the pool's one session is locked.db's.
  EXPECT_EQ(MetricSample(page, "kalvune_pool_sessions_open"), 1) << page;
  locked.Release();
  for (auto* answer : {&first, &second}) {
    const std::optional<HttpAnswer> done = answer->get();
    ASSERT_TRUE(done);
    EXPECT_EQ(nlohmann::json::parse(done->body)["ok"], true) << done->body;
  }
}

// A database a network away keeps its calls waiting on it, not on the cores: by default one
// database runs as many calls at once as its pool holds sessions, whatever the machine, and the
// workers left over serve the other databases.
TEST_F(ServeOptionsTest, ByDefaultADatabaseRunsAsManyCallsAtOnceAsItsPoolHolds) {
  const int pool = ado::Options().sessions_per_database;
  testing::LockedDatabase locked(*demo_);
  const ServeProcess serve(*demo_, {"--allow", locked.ConnectString()});
  ASSERT_NE(serve.port(), 0);
  const int user = testing::UserWithGroups(*demo_);
  std::vector<std::future<std::optional<HttpAnswer>>> stalled;
  for (int i = 0; i <= pool; ++i) {
    stalled.push_back(std::async(std::launch::async, [&] {
      return serve.Post("/api/Kalvune.CUserZBInfo/GetUserZB",
                        Args(locked.PropertyString(user), user));
    }));
  }
  std::string page;
  EXPECT_TRUE(Eventually([&] {
    page = serve.Metrics();
    // A call holds room before it opens its session: both are waited for.
    return MetricSample(page, "kalvune_calls_in_flight", "locked.db") == pool &&
           MetricSample(page, "kalvune_calls_queued", "locked.db") == 1 &&
           MetricSample(page, "kalvune_pool_sessions_open") == pool;
  })) << "the pool's sessions, and one call waiting: "
      << page;
  EXPECT_EQ(MetricSample(page, "kalvune_pool_sessions_open"), pool) << page;

  const std::optional<HttpAnswer> other =
      serve.Post("/api/Kalvune.CUserZBInfo/GetUserZBHTML", Args(demo_->PropertyString(user), user));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200) << "another database keeps answering";
  EXPECT_FALSE(nlohmann::json::parse(other->body).contains("handled")) << other->body;
  const std::optional<HttpAnswer> health = testing::Fetch(serve.port(), "GET", "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  locked.Release();
  for (auto& answer : stalled) {
    const std::optional<HttpAnswer> done = answer.get();
    ASSERT_TRUE(done);
    EXPECT_EQ(nlohmann::json::parse(done->body)["ok"], true) << done->body;
  }
}

TEST_F(ServeOptionsTest, IdleSessionsAreClosedAfterThePoolIdleTimeout) {
  const ServeProcess serve(*demo_, {"--pool-idle-timeout", "0.2"});
  ASSERT_NE(serve.port(), 0);
  const int user = testing::UserWithGroups(*demo_);
  const std::optional<HttpAnswer> answer =
      serve.Post("/api/Kalvune.CUserZBInfo/GetUserZBHTML", Args(demo_->PropertyString(user), user));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  // The session the call used is closed by the pool's timer, with no further call.
  std::string page;
  EXPECT_TRUE(Eventually([&] {
    page = serve.Metrics();
    return MetricSample(page, "kalvune_pool_connects_total") >= 1 &&
           MetricSample(page, "kalvune_pool_discarded_total") >= 1 &&
           MetricSample(page, "kalvune_pool_sessions_open") == 0;
  })) << page;
}

TEST_F(ServeOptionsTest, AShutdownThatGivesUpACallExitsWithOneAndNamesIt) {
  testing::LockedDatabase locked(*demo_);
  ServeProcess serve(*demo_, {"--allow", locked.ConnectString(), "--shutdown-timeout", "0.2",
                              "--statement-timeout", "30"});
  ASSERT_NE(serve.port(), 0);
  const int user = testing::UserWithGroups(*demo_);
  auto stalled = std::async(std::launch::async, [&] {
    return serve.Post("/api/Kalvune.CUserZBInfo/GetUserZB",
                      Args(locked.PropertyString(user), user));
  });
  std::string page;
  ASSERT_TRUE(Eventually([&] {
    page = serve.Metrics();
    return MetricSample(page, "kalvune_calls_in_flight", "locked.db") == 1;
  })) << page;
  EXPECT_EQ(serve.Terminate(), 1);
  const std::string log = serve.Log();
  EXPECT_NE(log.find("gave up Kalvune.CUserZBInfo.GetUserZB on Provider=SQLite;Data Source=" +
                     (demo_->path() / "locked.db").string()),
            std::string::npos)
      << log;
  locked.Release();
  stalled.wait();  // the connection broke when the program ended
}

TEST_F(ServeOptionsTest, AShutdownWhoseCallsAllFinishExitsWithZero) {
  ServeProcess serve(*demo_, {});
  ASSERT_NE(serve.port(), 0);
  const int user = testing::UserWithGroups(*demo_);
  ASSERT_EQ(
      serve.Post("/api/Kalvune.CUserZBInfo/GetUserZBHTML", Args(demo_->PropertyString(user), user))
          ->status,
      200);
  EXPECT_EQ(serve.Terminate(), 0);
}

// `kalvune tenant add` prints a token once and writes the tenant's line; SIGHUP puts it in force
// without a stop, and a file that fails to parse leaves the tenants in force as they were.
TEST_F(ServeOptionsTest, SighupPutsATenantAddedByTheCommandInForce) {
  const std::string tenants = (demo_->path() / "tenants").string();
  const std::string sources = (demo_->path() / "sources.ini").string();
  std::filesystem::remove(tenants);
  std::ofstream(sources) << "[books]\nProvider=SQLite\nDatabase=" << demo_->database() << "\n";
  const auto add = [&](const std::string& name) {
    std::ostringstream out, err;
    EXPECT_EQ(
        RunCommandLine({"tenant", "add", name, "--tenants", tenants, "--dsn", "books"}, out, err),
        0)
        << err.str();
    std::string token = out.str();
    return token.substr(0, token.find('\n'));
  };
  const std::string first = add("first");
  const ServeProcess serve(*demo_, {"--tenants", tenants, "--data-sources", sources});
  ASSERT_NE(serve.port(), 0) << serve.Log();
  const int user = testing::UserWithGroups(*demo_);
  const auto status = [&](const std::string& token) {
    const std::optional<HttpAnswer> answer = testing::Fetch(
        serve.port(), "POST", "/api/Kalvune.CUserZBInfo/GetUserZB",
        Args("ConnectString={DSN=books};UserID=" + std::to_string(user), user).dump(),
        {{"Authorization", "Bearer " + token}});
    return answer ? answer->status : 0;
  };
  EXPECT_EQ(status(first), 200);
  const std::string second = add("second");
  EXPECT_EQ(status(second), 401);
  serve.Reload();
  EXPECT_TRUE(Eventually([&] { return status(second) == 200; })) << serve.Log();

  std::ofstream(tenants, std::ios::app) << "not a tenant's line\n";
  serve.Reload();
  EXPECT_TRUE(Eventually([&] { return serve.Log().find("Reload failed") != std::string::npos; }))
      << serve.Log();
  EXPECT_EQ(status(first), 200);
  EXPECT_EQ(status(second), 200);
}

}  // namespace
}  // namespace kalvune::host
