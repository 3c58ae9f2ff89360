// The routes that operators and load balancers use, on a running host: /healthz, /readyz and
// /metrics (the OpenAPI document's route is tested with the document, in openapi_test.cc).
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "host/host_test_library.h"
#include "host/running_server.h"

namespace kalvune::host {
namespace {

using testing::Eventually;
using testing::HttpAnswer;
using testing::MetricSample;
using testing::RunningServer;

const std::string kToken = "operations-test-token-0123";

// A server database that no one answers for: nothing listens on port 1 of the loopback address.
const std::string kUnreachable =
    "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Database=acct;Uid=clerk;Pwd=hunter2";

nlohmann::json Args(std::initializer_list<nlohmann::json> args) {
  nlohmann::json array = nlohmann::json::array();
  for (const nlohmann::json& arg : args) array.push_back(arg);
  return {{"args", array}};
}

class OperationsRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo_ = new testing::DemoFolder(); }
  static void TearDownTestSuite() { delete demo_; }

  static testing::DemoFolder* demo_;
  testing::ScopedProbeClass probe_;
};
testing::DemoFolder* OperationsRoutesTest::demo_ = nullptr;

TEST_F(OperationsRoutesTest, OnlyTheHealthChecksAnswerWithoutTheToken) {
  const RunningServer server(*demo_, kToken);
  const testing::Headers with_token = {{"Authorization", "Bearer " + kToken}};
  struct Case {
    const char* path;
    int without_token;
  } cases[] = {{"/healthz", 200}, {"/readyz", 200}, {"/metrics", 401}, {"/api/openapi.json", 401}};
  for (const Case& c : cases) {
    const std::optional<HttpAnswer> bare = server.Get(c.path);
    ASSERT_TRUE(bare) << c.path;
    EXPECT_EQ(bare->status, c.without_token) << c.path;
    const std::optional<HttpAnswer> with = server.Get(c.path, with_token);
    ASSERT_TRUE(with) << c.path;
    EXPECT_EQ(with->status, 200) << c.path << ": " << with->body;
  }
}

TEST_F(OperationsRoutesTest, ReadyWhenTheDemoAndEveryAllowedDatabaseOpen) {
  const testing::LockedDatabase other(*demo_);  // locked, but it opens: a call would wait
  const RunningServer server(*demo_, "", {FromUtf8(other.ConnectString())});
  const std::optional<HttpAnswer> answer = server.Get("/readyz");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200) << answer->body;
  const nlohmann::json report = nlohmann::json::parse(answer->body);
  EXPECT_EQ(report["ready"], true);
  ASSERT_EQ(report["databases"].size(), 2u) << report.dump();
  for (const nlohmann::json& database : report["databases"]) {
    EXPECT_EQ(database["ready"], true) << database.dump();
  }
}

TEST_F(OperationsRoutesTest, AnAllowedDatabaseThatCannotBeOpenedMakesItUnreadyWithSecretsMasked) {
  const std::string missing =
      "Provider=SQLite;Data Source=" + (demo_->path() / "no-such-folder" / "gone.db").string();
  for (const std::string& broken : {missing, kUnreachable}) {
    SCOPED_TRACE(broken);
    const RunningServer server(*demo_, kToken, {FromUtf8(broken)});
    const std::optional<HttpAnswer> answer = server.Get("/readyz");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body.find("hunter2"), std::string::npos) << answer->body;
    const nlohmann::json report = nlohmann::json::parse(answer->body);
    EXPECT_EQ(report["ready"], false);
    ASSERT_EQ(report["databases"].size(), 2u) << report.dump();
    bool demo_ready = false;
    for (const nlohmann::json& database : report["databases"]) {
      const bool is_demo =
          database["database"].get<std::string>().find("kalvune-demo.db") != std::string::npos;
      if (is_demo) {
        demo_ready = database["ready"];
      } else {
        EXPECT_EQ(database["ready"], false);
        EXPECT_NE(database["reason"], "") << report.dump();
      }
    }
    EXPECT_TRUE(demo_ready) << report.dump();
    // Alive all the same: only readiness depends on the databases.
    EXPECT_EQ(server.Get("/healthz")->status, 200);
  }
}

// Requests of every kind, then the page: each counted once under its class, method and outcome.
TEST_F(OperationsRoutesTest, MetricsCountRequestsHandledFailuresAndLatencies) {
  const std::string missing =
      "Provider=SQLite;Data Source=" + (demo_->path() / "no-such-folder" / "gone.db").string();
  RunningServer server(*demo_, "", {FromUtf8(missing)});
  const int user = testing::UserWithGroups(*demo_);
  const std::string call = "/api/kalvune.cuserzbinfo/getuserzbhtml";  // spelled any way
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(server.Post(call, Args({demo_->PropertyString(user), user}).dump())->status, 200);
  }
  const std::optional<HttpAnswer> handled =
      server.Post(call, Args({"ConnectString={" + missing + "};UserID=1;Language=ENG", 1}).dump());
  ASSERT_TRUE(handled);
  const nlohmann::json envelope = nlohmann::json::parse(handled->body);
  ASSERT_TRUE(envelope.contains("handled")) << handled->body;
  const std::string number = std::to_string(envelope["handled"]["number"].get<std::int32_t>());
  server.Post("/api/HostTest.Probe/Fail", Args({5}).dump());
  server.Post("/api/HostTest.Probe/Make", "{");
  server.Post("/api/HostTest.Nothing/Make", Args({}).dump());
  server.Get("/nothing-here");

  const std::string method = R"(class="Kalvune.CUserZBInfo",method="GetUserZBHTML")";
  struct Expected {
    const char* family;
    std::string labels;
    double value;
  };
  const Expected expected[] = {
      {"kalvune_requests_total", method + R"(,outcome="ok")", 3},
      {"kalvune_requests_total", method + R"(,outcome="handled")", 1},
      {"kalvune_request_duration_seconds_count", method, 4},
      {"kalvune_request_duration_seconds_bucket", method + R"(,le="+Inf")", 4},
      {"kalvune_handled_failures_total", R"({number=")" + number + R"("})", 1},
      {"kalvune_requests_total", R"(class="HostTest.Probe",method="Fail",outcome="error")", 1},
      {"kalvune_requests_total", R"(method="Make",outcome="bad_request")", 1},
      {"kalvune_requests_total", R"(method="/api/",outcome="not_found")", 1},
      {"kalvune_requests_total", R"(method="unrouted",outcome="not_found")", 1},
  };
  // A request is counted once its answer has gone out, a moment after the client has it.
  std::string page;
  const auto all_counted = [&] {
    page = server.Get("/metrics")->body;
    for (const Expected& e : expected) {
      if (MetricSample(page, e.family, e.labels) != e.value) return false;
    }
    return true;
  };
  EXPECT_TRUE(Eventually(all_counted)) << page;
  for (const Expected& e : expected) {
    EXPECT_EQ(MetricSample(page, e.family, e.labels), e.value) << e.family << e.labels;
  }
  // The page counts the scrapes before it too.
  EXPECT_TRUE(Eventually([&] {
    page = server.Get("/metrics")->body;
    return MetricSample(page, "kalvune_requests_total", R"(method="/metrics",outcome="ok")") >= 1;
  })) << page;
  EXPECT_GE(MetricSample(page, "kalvune_connections_open"), 1);
  // The demo database's pooled session waits idle; the pool names it as it keys it.
  EXPECT_GE(MetricSample(page, "kalvune_pool_sessions_idle", demo_->database()), 1) << page;
  EXPECT_GE(MetricSample(page, "process_open_fds"), 3);
}

TEST_F(OperationsRoutesTest, MetricsShowTheCallsInFlightAndTheSessionsTheyHold) {
  testing::LockedDatabase locked(*demo_);
  // This test's database: the process-wide pool may still hold sessions of other tests' ones.
  const std::string database = (demo_->path() / "locked.db").string();
  RunningServer server(*demo_, "", {FromUtf8(locked.ConnectString())});
  const int user = testing::UserWithGroups(*demo_);
  auto stalled = std::async(std::launch::async, [&] {
    return server.Post("/api/Kalvune.CUserZBInfo/GetUserZB",
                       Args({locked.PropertyString(user), user}).dump());
  });
  std::string page;
  EXPECT_TRUE(Eventually([&] {
    page = server.Get("/metrics")->body;
    return MetricSample(page, "kalvune_calls_in_flight", database) == 1 &&
           MetricSample(page, "kalvune_pool_sessions_in_use", database) == 1;
  })) << page;
  EXPECT_EQ(MetricSample(page, "kalvune_calls_queued", database), 0);
  EXPECT_EQ(MetricSample(page, "kalvune_pool_sessions_open", database), 1);
  locked.Release();
  ASSERT_TRUE(stalled.get());
  EXPECT_TRUE(Eventually([&] {
    page = server.Get("/metrics")->body;
    return MetricSample(page, "kalvune_pool_sessions_in_use", database) == 0 &&
           MetricSample(page, "kalvune_pool_sessions_idle", database) == 1;
  })) << page;
}

}  // namespace
}  // namespace kalvune::host
