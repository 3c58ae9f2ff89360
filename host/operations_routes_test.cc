// The routes that operators and load balancers use, on a running host: /healthz, /readyz and
// /metrics (the OpenAPI document's route is tested with the document, in openapi_test.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "host/demo_database.h"
#include "host/host_test_library.h"
#include "host/running_server.h"
#include "platform/ado/session_pool.h"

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

// The status of GET /readyz once the host has checked each of its databases.
int ReadyStatus(const RunningServer& server, const std::string& token = "") {
  const testing::Headers headers = {{"Authorization", "Bearer " + token}};
  Eventually([&] {
    const std::optional<HttpAnswer> detail = server.Get("/readyz/databases", headers);
    if (!detail || (detail->status != 200 && detail->status != 503)) return false;
    const nlohmann::json databases = nlohmann::json::parse(detail->body).at("databases");
    return std::all_of(databases.begin(), databases.end(), [](const nlohmann::json& database) {
      return database.contains("checkedSecondsAgo");
    });
  });
  const std::optional<HttpAnswer> answer = server.Get("/readyz");
  return answer ? answer->status : 0;
}

TEST_F(OperationsRoutesTest, EachRouteAsksForTheGuardsItDeclares) {
  ServerSettings settings = testing::TestSettings(*demo_, kToken);
  settings.cors_origins = {"https://books.example.com"};
  const RunningServer server(settings);
  const std::string token = "Bearer " + kToken;
  const std::string foreign = "https://attacker.example";
  struct Case {
    const char* method;
    const char* path;
    testing::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"GET", "/healthz", {}, 200},
      {"GET", "/healthz", {{"Origin", foreign}}, 200},
      {"GET", "/readyz", {{"Origin", foreign}}, 200},
      {"GET", "/", {{"Origin", foreign}}, 200},
      {"GET", "/metrics", {}, 401},
      {"GET", "/metrics", {{"Authorization", token}}, 200},
      {"GET", "/metrics", {{"Authorization", token}, {"Origin", foreign}}, 403},
      {"GET", "/readyz/databases", {}, 401},
      {"GET", "/readyz/databases", {{"Authorization", token}}, 200},
      {"GET", "/readyz/databases", {{"Authorization", token}, {"Origin", foreign}}, 403},
      {"GET", "/api/openapi.json", {}, 401},
      {"GET", "/api/openapi.json", {{"Authorization", token}, {"Origin", foreign}}, 403},
      {"OPTIONS", "/metrics", {{"Origin", "https://books.example.com"}}, 204},
      {"OPTIONS", "/metrics", {{"Origin", foreign}}, 403},
      {"OPTIONS", "/healthz", {{"Origin", "https://books.example.com"}}, 405},
      {"GET", "/api/nothing", {{"Authorization", token}}, 404},
      // A method that the path does not take, once its guards are passed.
      {"POST", "/healthz", {}, 405},
      {"GET", "/api/Kalvune.CUserZBInfo/GetUserZBHTML", {{"Authorization", token}}, 405},
      {"GET", "/api/Kalvune.CUserZBInfo/GetUserZBHTML", {}, 401},
      {"GET", "/api/Kalvune.CUserZBInfo/GetUserZBHTML", {{"Origin", foreign}}, 403},
      {"GET", "/api/No.Such/Method", {{"Authorization", token}}, 404},
  };
  ASSERT_EQ(ReadyStatus(server, kToken), 200)
      << server.Get("/readyz/databases", {{"Authorization", token}})->body;
  for (const Case& c : cases) {
    const std::optional<HttpAnswer> answer =
        testing::Fetch(server.port(), c.method, c.path, {}, c.headers);
    ASSERT_TRUE(answer) << c.method << " " << c.path;
    EXPECT_EQ(answer->status, c.status)
        << c.method << " " << c.path << " " << (c.headers.empty() ? "" : c.headers.back().second);
  }
}

TEST_F(OperationsRoutesTest, ReadyWhenTheDemoAndEveryAllowedDatabaseOpen) {
  const testing::LockedDatabase other(*demo_);  // locked, but it opens: a call would wait
  const RunningServer server(*demo_, "", {FromUtf8(other.ConnectString())});
  ASSERT_EQ(ReadyStatus(server), 200);
  EXPECT_EQ(nlohmann::json::parse(server.Get("/readyz")->body),
            nlohmann::json::parse(R"({"ready":true,"databases":2,"unready":0})"));
  const std::optional<HttpAnswer> detail = server.Get("/readyz/databases");
  ASSERT_TRUE(detail);
  const nlohmann::json report = nlohmann::json::parse(detail->body);
  ASSERT_EQ(report["databases"].size(), 2u) << report.dump();
  for (const nlohmann::json& database : report["databases"]) {
    EXPECT_EQ(database["ready"], true) << database.dump();
  }
}

// A host started on a demo database that it has yet to write writes it before its first check,
// and is ready at once: within a few polls, far inside the readiness interval (10 s).
TEST_F(OperationsRoutesTest, AHostOnADemoDatabaseNotYetWrittenIsReadyWithinASecond) {
  const std::filesystem::path fresh = demo_->path() / "fresh-demo.db";
  ServerSettings settings = testing::TestSettings(*demo_);
  settings.demo_database = fresh.string();
  ASSERT_FALSE(std::filesystem::exists(fresh));
  const RunningServer server(settings);
  int polls = 0;
  std::optional<HttpAnswer> ready;
  for (; polls < 50; ++polls) {
    ready = server.Get("/readyz");
    if (ready && ready->status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << "not ready after " << polls << " polls: " << ready->body;
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

// Without the token, /readyz says only whether the host is ready and how many databases are not:
// no database, server, user or driver's message. Its detail needs the token and masks secrets.
TEST_F(OperationsRoutesTest,
       AnAllowedDatabaseThatCannotBeOpenedMakesItUnreadyAndNamesItOnlyBehindTheToken) {
  const std::string missing =
      "Provider=SQLite;Data Source=" + (demo_->path() / "no-such-folder" / "gone.db").string();
  for (const std::string& broken : {missing, kUnreachable}) {
    SCOPED_TRACE(broken);
    const RunningServer server(*demo_, kToken, {FromUtf8(broken)});
    ASSERT_EQ(ReadyStatus(server, kToken), 503);
    const std::string bare = server.Get("/readyz")->body;
    EXPECT_EQ(nlohmann::json::parse(bare),
              nlohmann::json::parse(R"({"ready":false,"databases":2,"unready":1})"));
    for (const char* named : {"gone.db", "127.0.0.1", "clerk", "hunter2", "kalvune-demo", "Data"}) {
      EXPECT_EQ(bare.find(named), std::string::npos) << bare;
    }

    EXPECT_EQ(server.Get("/readyz/databases")->status, 401);
    const std::optional<HttpAnswer> detail =
        server.Get("/readyz/databases", {{"Authorization", "Bearer " + kToken}});
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->status, 503);
    EXPECT_EQ(detail->body.find("hunter2"), std::string::npos) << detail->body;
    const nlohmann::json report = nlohmann::json::parse(detail->body);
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
  // The demo database's pooled session waits idle.
  EXPECT_GE(MetricSample(page, "kalvune_pool_sessions_idle"), 1) << page;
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
           MetricSample(page, "kalvune_pool_sessions_in_use") >= 1;
  })) << page;
  EXPECT_EQ(MetricSample(page, "kalvune_calls_queued", database), 0);
  locked.Release();
  ASSERT_TRUE(stalled.get());
  EXPECT_TRUE(Eventually([&] {
    page = server.Get("/metrics")->body;
    return !MetricSample(page, "kalvune_calls_in_flight", database) &&
           MetricSample(page, "kalvune_pool_sessions_in_use") == 0 &&
           MetricSample(page, "kalvune_pool_sessions_idle") >= 1;
  })) << page;
}

// One host for a thousand companies, a database each: /readyz stays one short line without
// names, /metrics a page of fixed length, whatever the number of databases and of the sessions
// pooled for them.
TEST_F(OperationsRoutesTest, AThousandDatabasesKeepReadinessAndMetricsSmall) {
  const std::vector<std::string> companies = testing::CompanyDatabases(*demo_, 1000);
  std::vector<Text> allowed;
  for (const std::string& path : companies) allowed.push_back(FromUtf8(SqliteConnectString(path)));
  // Room in the pool for a session of every company, as a host of many companies would give.
  ServerSettings settings = testing::TestSettings(*demo_, kToken, allowed);
  settings.data_access.sessions_per_database = 1;
  settings.data_access.sessions_total = 2000;
  const RunningServer server(settings);
  const testing::Headers with_token = {{"Authorization", "Bearer " + kToken}};

  testing::TestClient client(server.port());
  for (const std::string& path : companies) {
    const std::string dsn = "ConnectString={" + SqliteConnectString(path) + "};UserID=1";
    const std::optional<HttpAnswer> answer = client.Request(
        "POST", "/api/Kalvune.CUserZBInfo/GetZBHTML", Args({dsn}).dump(), with_token);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
  }
  ASSERT_GE(ado::SessionPool::Instance().statistics().idle, 1000);

  ASSERT_EQ(ReadyStatus(server, kToken), 200);
  const std::string ready = server.Get("/readyz")->body;
  EXPECT_LT(ready.size(), 2048u);
  EXPECT_EQ(nlohmann::json::parse(ready),
            nlohmann::json::parse(R"({"ready":true,"databases":1001,"unready":0})"));
  const std::optional<HttpAnswer> detail = server.Get("/readyz/databases", with_token);
  ASSERT_TRUE(detail);
  EXPECT_EQ(nlohmann::json::parse(detail->body)["databases"].size(), 1001u);

  const std::string page = server.Get("/metrics", with_token)->body;
  EXPECT_LT(std::count(page.begin(), page.end(), '\n'), 150) << page;
  EXPECT_EQ(page.find("company"), std::string::npos) << "a database has lines of its own";
  EXPECT_GE(MetricSample(page, "kalvune_pool_sessions_idle"), 1000);

  ado::SessionPool::Instance().Clear();
}

}  // namespace
}  // namespace kalvune::host
