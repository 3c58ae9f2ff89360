#include "host/api_server.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/demo_database.h"
#include "host/host_test_library.h"
#include "host/host_test_support.h"
#include "host/test_http_client.h"
#include "platform/automation/error.h"
#include "shell/type_library.h"

namespace kalvune::host {
namespace {

const std::string kServerDatabase =
    "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;Database=acct;Uid=clerk;Pwd=hunter2";

using testing::Headers;
using testing::HttpAnswer;

// The settings of a test host: a free loopback port, four workers.
ServerSettings TestSettings(const testing::DemoFolder& demo, std::string token = "",
                            std::vector<Text> allowed = {}) {
  ServerSettings settings;
  settings.bind_address = "127.0.0.1";
  settings.port = 0;
  settings.token = std::move(token);
  settings.allowed_connect_strings = std::move(allowed);
  settings.demo_database = demo.database();
  settings.threads = 4;
  return settings;
}

// A host on a free loopback port, serving the component and the test library.
class RunningServer {
 public:
  explicit RunningServer(ServerSettings settings)
      : log_sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)),
        server_(std::move(settings), catalog_,
                std::make_shared<spdlog::logger>("test", log_sink_)) {
    port_ = server_.Bind();
    thread_ = std::thread([this] { server_.Serve(); });
    server_.WaitUntilServing();
  }
  RunningServer(const testing::DemoFolder& demo, std::string token = "",
                std::vector<Text> allowed = {})
      : RunningServer(TestSettings(demo, std::move(token), std::move(allowed))) {}
  ~RunningServer() { Stop(); }

  // Lines are logged once an answer has gone out; when the server has stopped, every line is in.
  // Answers whether every call in flight finished.
  bool Stop() {
    if (!thread_.joinable()) return true;
    const bool finished = server_.Stop();
    thread_.join();
    return finished;
  }

  int port() const { return port_; }
  ApiServer& server() { return server_; }
  std::optional<HttpAnswer> Get(const std::string& path, const Headers& headers = {}) const {
    return testing::Fetch(port_, "GET", path, {}, headers);
  }
  std::optional<HttpAnswer> Post(const std::string& path, const std::string& body,
                                 const Headers& headers = {}) const {
    return testing::Fetch(port_, "POST", path, body, headers);
  }
  std::string log() {
    Stop();
    return log_.str();
  }

 private:
  TypeCatalog catalog_{{&KalvuneTypeLibrary(), &testing::HostTestTypeLibrary()}};
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
  ApiServer server_;
  int port_ = 0;
  std::thread thread_;
};

nlohmann::json Args(std::initializer_list<nlohmann::json> args) {
  nlohmann::json array = nlohmann::json::array();
  for (const nlohmann::json& arg : args) array.push_back(arg);
  return {{"args", array}};
}

class ApiServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo_ = new testing::DemoFolder(); }
  static void TearDownTestSuite() { delete demo_; }

  // Answers with the status and the parsed envelope.
  std::pair<int, nlohmann::json> Call(const RunningServer& server, const std::string& target,
                                      const std::string& body, const Headers& headers = {}) {
    const std::optional<HttpAnswer> result = server.Post("/api/" + target, body, headers);
    if (!result) {
      ADD_FAILURE() << "no answer from " << target;
      return {0, nullptr};
    }
    EXPECT_EQ(result->header("Content-Type"), "application/json; charset=utf-8");
    return {result->status, nlohmann::json::parse(result->body)};
  }

  static testing::DemoFolder* demo_;
  testing::ScopedProbeClass probe_;
};
testing::DemoFolder* ApiServerTest::demo_ = nullptr;

TEST_F(ApiServerTest, AnswersEachResultTypeInItsEnvelope) {
  const RunningServer server(*demo_);
  const std::pair<const char*, const char*> cases[] = {
      {"empty", "empty"},   {"null", "null"},         {"bool", "bool"},
      {"int", "int"},       {"double", "double"},     {"currency", "currency"},
      {"date", "date"},     {"string", "string"},     {"bytes", "array"},
      {"record", "object"}, {"collection", "object"},
  };
  for (const auto& [kind, type] : cases) {
    const auto [status, envelope] = Call(server, "HostTest.Probe/Make", Args({kind}).dump());
    EXPECT_EQ(status, 200) << kind;
    EXPECT_EQ(envelope["ok"], true) << kind;
    EXPECT_EQ(envelope["type"], type) << kind;
  }
  const auto [status, envelope] = Call(server, "hosttest.probe/make", Args({"collection"}).dump());
  EXPECT_EQ(envelope["value"], nlohmann::json::parse(R"([1,"two",{"Code":4,"Label":"Cost"}])"));
}

TEST_F(ApiServerTest, ConvertsJsonArgumentsToTheDeclaredTypes) {
  const RunningServer server(*demo_);
  const auto [status, envelope] =
      Call(server, "HostTest.Probe/Describe", Args({"5", 42, "-1", "2024-01-31", "1.5", 7}).dump());
  ASSERT_EQ(status, 200) << envelope.dump();
  EXPECT_EQ(envelope["value"],
            "Long:5|String:42|Boolean:True|Date:2024-01-31|Currency:1.5|Double:7");
}

TEST_F(ApiServerTest, ServesTheComponent) {
  const RunningServer server(*demo_);
  const int user = testing::UserWithGroups(*demo_);
  ASSERT_GT(user, 0);
  const std::string dsn = demo_->PropertyString(user);

  const auto [groups_status, groups] =
      Call(server, "Kalvune.CUserZBInfo/GetUserZB", Args({dsn, user}).dump());
  ASSERT_EQ(groups_status, 200) << groups.dump();
  EXPECT_EQ(groups["type"], "object");
  ASSERT_FALSE(groups["value"].empty());
  for (const nlohmann::json& record : groups["value"]) {
    for (const char* key : {"ID", "Name", "Description", "Style", "Formular", "ClassID"}) {
      EXPECT_TRUE(record.contains(key)) << key << " in " << record.dump();
    }
  }

  for (const char* method : {"GetUserZBHTML", "GetZBHTML"}) {
    const bool with_user = std::string(method) == "GetUserZBHTML";
    std::vector<Variant> direct_args{Variant(FromUtf8(dsn))};
    if (with_user) direct_args.push_back(Variant(user));
    const Variant expected =
        testing::CallDirectly(u"Kalvune.CUserZBInfo", FromUtf8(method), direct_args);
    const auto [status, envelope] = Call(server, std::string("Kalvune.CUserZBInfo/") + method,
                                         with_user ? Args({dsn, user}).dump() : Args({dsn}).dump());
    EXPECT_EQ(status, 200) << method;
    EXPECT_EQ(envelope, (nlohmann::json{
                            {"ok", true}, {"type", "string"}, {"value", ToUtf8(ToText(expected))}}))
        << method;
  }
}

TEST_F(ApiServerTest, AnswersTheComponentsErrorsInTheEnvelope) {
  const RunningServer server(*demo_);
  const auto [status, envelope] =
      Call(server, "Kalvune.CUserZBInfo/GetUserZB", Args({demo_->PropertyString(1), -1}).dump());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(envelope, (nlohmann::json{{"ok", false},
                                      {"error",
                                       {{"number", -2147220502},
                                        {"hresult", "0x800403EA"},
                                        {"source", "Server"},
                                        {"description", "UserID < 0"}}}}));
  const auto [fail_status, failure] = Call(server, "HostTest.Probe/Fail", Args({5}).dump());
  EXPECT_EQ(fail_status, 200);
  EXPECT_EQ(failure["error"]["hresult"], "0x800A0005");
  EXPECT_EQ(failure["error"]["source"], "HostTest.Probe");
}

TEST_F(ApiServerTest, RejectsMalformedRequests) {
  const RunningServer server(*demo_);
  struct Case {
    const char* target;
    const char* body;
    int status;
    std::int32_t number;
  };
  const Case cases[] = {
      {"HostTest.Probe/Make", "{", 400, error::kInvalidArgument},
      {"HostTest.Probe/Make", "[\"int\"]", 400, error::kInvalidArgument},
      {"HostTest.Probe/Make", R"({"args":"int"})", 400, error::kInvalidArgument},
      {"HostTest.Probe/Make", R"({"args":[]})", 400, error::kWrongArgumentCount},
      {"HostTest.Probe/Make", "", 400, error::kWrongArgumentCount},
      {"HostTest.Probe/Make", R"({"args":["int","int"]})", 400, error::kWrongArgumentCount},
      {"HostTest.Probe/Fail", R"({"args":["abc"]})", 400, error::kTypeMismatch},
      {"HostTest.Probe/Fail", R"({"args":[[1]]})", 400, error::kTypeMismatch},
      {"HostTest.Probe/Fail", R"({"args":[1e12]})", 400, error::kOverflow},
      {"HostTest.Nothing/Make", R"({"args":["int"]})", 404, error::kCannotCreateObject},
      {"HostTest.Probe/Explode", R"({"args":[]})", 404, error::kNoSuchMember},
      {"CRecord/Code", R"({"args":[]})", 404, error::kCannotCreateObject},
  };
  const std::string deep =
      R"({"args":[)" + std::string(200000, '[') + std::string(200000, ']') + "]}";
  const auto [deep_status, deep_envelope] = Call(server, "HostTest.Probe/Fail", deep);
  EXPECT_EQ(deep_status, 400);
  EXPECT_EQ(deep_envelope["error"]["number"], error::kTypeMismatch);
  for (const Case& c : cases) {
    const auto [status, envelope] = Call(server, c.target, c.body);
    EXPECT_EQ(status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(envelope["ok"], false) << c.body;
    EXPECT_EQ(envelope["error"]["number"], c.number) << c.target << " " << c.body;
    EXPECT_FALSE(envelope["error"]["description"].get<std::string>().empty());
  }
}

TEST_F(ApiServerTest, OpensOnlyAllowedDatabases) {
  const RunningServer server(*demo_, "", {FromUtf8(kServerDatabase)});
  const std::string refused = "ConnectString={Provider=SQLite;Data Source=/etc/passwd.db}";
  const int before = testing::OpenCount();
  const auto [status, envelope] = Call(server, "HostTest.Probe/Open", Args({refused}).dump());
  EXPECT_EQ(status, 403);
  EXPECT_EQ(envelope["error"]["number"], 70);
  EXPECT_NE(envelope["error"]["description"].get<std::string>().find("/etc/passwd.db"),
            std::string::npos);
  EXPECT_EQ(testing::OpenCount(), before) << "a refused call must not reach the object";

  for (const std::string& allowed :
       {demo_->PropertyString(1), "ConnectString={" + kServerDatabase + "};UserID=1"}) {
    const auto [ok_status, ok] = Call(server, "HostTest.Probe/Open", Args({allowed}).dump());
    EXPECT_EQ(ok_status, 200) << allowed;
    EXPECT_EQ(ok["value"], "opened");
  }
  EXPECT_EQ(testing::OpenCount(), before + 2);
}

TEST_F(ApiServerTest, NeedsTheTokenWhenItHasOne) {
  const RunningServer server(*demo_, "t0ken");
  const std::string body = Args({"int"}).dump();
  EXPECT_EQ(Call(server, "HostTest.Probe/Make", body).first, 401);
  EXPECT_EQ(Call(server, "HostTest.Probe/Make", body, {{"Authorization", "Bearer wrong"}}).first,
            401);
  const auto [status, envelope] =
      Call(server, "HostTest.Probe/Make", body, {{"Authorization", "Bearer t0ken"}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(envelope["value"], -7);

  EXPECT_EQ(server.Get("/api/demo/users")->status, 401);
  EXPECT_EQ(server.Get("/api/demo/users", {{"Authorization", "Bearer t0ken"}})->status, 200);
  EXPECT_EQ(server.Get("/")->status, 200) << "the page itself holds no data";
}

TEST(ApiServerBind, RefusesAnAddressOutsideLoopbackWithoutAToken) {
  const TypeCatalog catalog({&testing::HostTestTypeLibrary()});
  auto logger = std::make_shared<spdlog::logger>("bind");
  for (const char* address : {"0.0.0.0", "::", "192.0.2.1"}) {
    ServerSettings settings;
    settings.bind_address = address;
    settings.port = 0;
    settings.threads = 1;
    ApiServer server(settings, catalog, logger);
    try {
      server.Bind();
      ADD_FAILURE() << "bound " << address << " without a token";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), 70) << address;
      EXPECT_NE(std::string(error.what()).find("loopback"), std::string::npos);
    }
  }
  ServerSettings settings;
  settings.bind_address = "0.0.0.0";
  settings.port = 0;
  settings.token = "t0ken";
  settings.threads = 1;
  ApiServer with_token(settings, catalog, logger);
  EXPECT_GT(with_token.Bind(), 0);
}

TEST_F(ApiServerTest, RunsEachCallOnOneThreadInsideAnObjectContext) {
  const RunningServer server(*demo_);
  const auto [status, envelope] = Call(server, "HostTest.Probe/Where", Args({}).dump());
  ASSERT_EQ(status, 200);
  const std::string where = envelope["value"];
  const std::string thread = where.substr(0, where.find(' '));
  EXPECT_EQ(where, thread + " context");
  EXPECT_EQ(testing::LastReleaseThread(), thread) << "released on another thread";
  EXPECT_NE(thread, testing::CurrentThreadText());
}

TEST_F(ApiServerTest, ServesCallsInParallel) {
  const RunningServer server(*demo_);
  const int user = testing::UserWithGroups(*demo_);
  const std::string body = Args({demo_->PropertyString(user), user}).dump();
  const Variant expected =
      testing::CallDirectly(u"Kalvune.CUserZBInfo", u"GetUserZBHTML",
                            {Variant(FromUtf8(demo_->PropertyString(user))), Variant(user)});
  std::vector<std::thread> clients;
  std::atomic<int> matching{0};
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const std::optional<HttpAnswer> result =
            server.Post("/api/Kalvune.CUserZBInfo/GetUserZBHTML", body);
        if (result && result->status == 200 &&
            nlohmann::json::parse(result->body)["value"] == ToUtf8(ToText(expected))) {
          ++matching;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(matching.load(), 40);
}

TEST_F(ApiServerTest, LogsEachRequestWithoutSecrets) {
  RunningServer server(*demo_, "", {FromUtf8(kServerDatabase)});
  Call(server, "HostTest.Probe/Open",
       Args({"ConnectString={" + kServerDatabase + "};UserID=1"}).dump());
  Call(server, "HostTest.Probe/Open",
       Args({"ConnectString={Driver=X;Uid=a;Password=hunter2};UserID=1"}).dump());
  Call(server, "HostTest.Probe/Make", "{");
  server.Get("/nothing-here");
  const std::string log = server.log();
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/HostTest.Probe/Open 200 ok"), std::string::npos) << log;
  EXPECT_NE(log.find("Pwd=***"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/HostTest.Probe/Open 403 error 70"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/HostTest.Probe/Make 400 error 5"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /nothing-here 404 ok"), std::string::npos) << log;
  EXPECT_NE(log.find(" ms"), std::string::npos);
}

TEST_F(ApiServerTest, ServesTheDashboardAndItsUsers) {
  const RunningServer server(*demo_);
  const struct {
    const char* path;
    const char* type;
    const char* contains;
  } assets[] = {
      {"/", "text/html; charset=utf-8", "dashboard.js"},
      {"/dashboard.css", "text/css; charset=utf-8", "trRowOn"},
      {"/dashboard.js", "text/javascript; charset=utf-8", "GetUserZBHTML"},
  };
  for (const auto& asset : assets) {
    const std::optional<HttpAnswer> result = server.Get(asset.path);
    ASSERT_TRUE(result) << asset.path;
    EXPECT_EQ(result->status, 200) << asset.path;
    EXPECT_EQ(result->header("Content-Type"), asset.type);
    EXPECT_NE(result->body.find(asset.contains), std::string::npos) << asset.path;
  }
  const std::optional<HttpAnswer> users = server.Get("/api/demo/users");
  ASSERT_TRUE(users);
  const nlohmann::json body = nlohmann::json::parse(users->body);
  EXPECT_EQ(body["connectString"], SqliteConnectString(demo_->database()));
  const std::vector<DemoUser> expected = ListDemoUsers(demo_->database());
  ASSERT_EQ(body["users"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(body["users"][i]["id"], expected[i].id);
    EXPECT_EQ(body["users"][i]["name"], expected[i].name);
  }
  EXPECT_EQ(server.Get("/nothing-here")->status, 404);
}

}  // namespace
}  // namespace kalvune::host
