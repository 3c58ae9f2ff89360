/*
 * Runs an ApiServer over real HTTP and checks what clients see: the JSON envelope for each result
 * type, argument conversion, component errors, malformed requests, the database allow-list, the
 * token, the dashboard assets and a request log that masks passwords. HttpHygieneTest adds
 * connection-level checks: slow and idle clients, body limits judged from the head, Host and
 * Origin checks, per-database bulkheads, an event loop that is never held, data access options
 * restored after the server, and draining on Stop. Each test builds its own RunningServer on the
 * suite's one DemoFolder, which SetUpTestSuite creates and TearDownTestSuite deletes, so tests
 * share the demo database but no server state.
 */
#include "host/api_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/demo_database.h"
#include "host/host_errors.h"
#include "host/host_test_library.h"
#include "host/host_test_support.h"
#include "host/running_server.h"
#include "host/test_http_client.h"
#include "platform/ado/options.h"
#include "platform/ado/result_ceiling.h"
#include "platform/ado/session_pool.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

// A server connect string used as an allowed database and in the log checks; its Pwd part must
// show masked in the log and its password never appear there.
const std::string kServerDatabase =
    "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;Database=acct;Uid=clerk;Pwd=hunter2";

using testing::Eventually;
using testing::Headers;
using testing::HttpAnswer;
using testing::LoadOf;
using testing::LockedDatabase;
using testing::RunningServer;
using testing::TestSettings;

// Wraps the values in the request body shape the API reads, so Args({"int"}) gives
// {"args":["int"]} and Args({}) gives {"args":[]}.
nlohmann::json Args(std::initializer_list<nlohmann::json> args) {
  nlohmann::json array = nlohmann::json::array();
  for (const nlohmann::json& arg : args) array.push_back(arg);
  return {{"args", array}};
}

// The demo folder is made once for the whole suite because every test reads the same demo
// database; probe_ lives for one test at a time.
class ApiServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo_ = new testing::DemoFolder(); }
  static void TearDownTestSuite() { delete demo_; }

  // Answers with the status and the parsed envelope.
  std::pair<int, nlohmann::json> Call(const RunningServer& server, const std::string& target,
                                      const std::string& body, const Headers& headers = {}) {
    // Prefixes "/api/", so `target` is given as "PROGID/METHOD".
    const std::optional<HttpAnswer> result = server.Post("/api/" + target, body, headers);
    // Records the failure but returns status 0 and a null envelope, so the test goes on to its own
    // expectations.
    if (!result) {
      ADD_FAILURE() << "no answer from " << target;
      return {0, nullptr};
    }
    // Every answer through this path, refusals included, must be JSON in UTF-8; parse throws when
    // the body is not JSON.
    EXPECT_EQ(result->header("Content-Type"), "application/json; charset=utf-8");
    return {result->status, nlohmann::json::parse(result->body)};
  }

  static testing::DemoFolder* demo_;
  testing::ScopedProbeClass probe_;
};
testing::DemoFolder* ApiServerTest::demo_ = nullptr;

// Each kind given to Make must come back with the envelope type named beside it: bytes as "array",
// record and collection as "object".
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
  // The same call with the ProgID and method in lower case is expected to be served; the
  // collection's value is a JSON array even though its type says "object".
  const auto [status, envelope] = Call(server, "hosttest.probe/make", Args({"collection"}).dump());
  EXPECT_EQ(envelope["value"], nlohmann::json::parse(R"([1,"two",{"Code":4,"Label":"Cost"}])"));
}

// Describe reports each argument as "Type:value" after conversion to its declared parameter type.
TEST_F(ApiServerTest, ConvertsJsonArgumentsToTheDeclaredTypes) {
  const RunningServer server(*demo_);
  const auto [status, envelope] =
      Call(server, "HostTest.Probe/Describe", Args({"5", 42, "-1", "2024-01-31", "1.5", 7}).dump());
  ASSERT_EQ(status, 200) << envelope.dump();
  // Traced: "5" becomes Long 5, the number 42 becomes String "42", "-1" becomes Boolean True, the
  // date text becomes a Date, "1.5" becomes Currency 1.5 and the number 7 becomes Double 7.
  EXPECT_EQ(envelope["value"],
            "Long:5|String:42|Boolean:True|Date:2024-01-31|Currency:1.5|Double:7");
}

TEST_F(ApiServerTest, ServesTheComponent) {
  const RunningServer server(*demo_);
  // ASSERT_GT guards the rest of the test: the demo database must hold a user with groups.
  const int user = testing::UserWithGroups(*demo_);
  ASSERT_GT(user, 0);
  const std::string dsn = demo_->PropertyString(user);

  const auto [groups_status, groups] =
      Call(server, "Kalvune.CUserZBInfo/GetUserZB", Args({dsn, user}).dump());
  ASSERT_EQ(groups_status, 200) << groups.dump();
  EXPECT_EQ(groups["type"], "object");
  ASSERT_FALSE(groups["value"].empty());
  // Each record answered by GetUserZB must carry all six fields.
  for (const nlohmann::json& record : groups["value"]) {
    for (const char* key : {"ID", "Name", "Description", "Style", "Formular", "ClassID"}) {
      EXPECT_TRUE(record.contains(key)) << key << " in " << record.dump();
    }
  }

  // Compares each HTML method with a direct in-process call on the same arguments; GetZBHTML takes
  // only the connect string, GetUserZBHTML also the user.
  for (const char* method : {"GetUserZBHTML", "GetZBHTML"}) {
    const bool with_user = std::string(method) == "GetUserZBHTML";
    std::vector<Variant> direct_args{Variant(FromUtf8(dsn))};
    if (with_user) direct_args.push_back(Variant(user));
    const Variant expected =
        testing::CallDirectly(u"Kalvune.CUserZBInfo", FromUtf8(method), direct_args);
    const auto [status, envelope] = Call(server, std::string("Kalvune.CUserZBInfo/") + method,
                                         with_user ? Args({dsn, user}).dump() : Args({dsn}).dump());
    EXPECT_EQ(status, 200) << method;
    // The whole envelope must match, so an extra key such as "handled" would fail here.
    EXPECT_EQ(envelope, (nlohmann::json{
                            {"ok", true}, {"type", "string"}, {"value", ToUtf8(ToText(expected))}}))
        << method;
  }
}

TEST_F(ApiServerTest, RefusesAnAnswerPastTheCeilingAndServesOn) {
  const std::string dsn = demo_->PropertyString(1);
  const Variant rows =
      testing::CallDirectly(u"Kalvune.CUserZBInfo", u"GetZBHTML", {Variant(FromUtf8(dsn))});
  // Measures the exact size of the envelope the method would answer, then sets the limit one byte
  // below it; for an envelope of N bytes the limit is N - 1.
  const std::size_t size =
      nlohmann::json{{"ok", true}, {"type", "string"}, {"value", ToUtf8(ToText(rows))}}
          .dump()
          .size();
  ServerSettings settings = TestSettings(*demo_);
  settings.max_answer_bytes = size - 1;
  const RunningServer server(settings);
  const auto [status, envelope] = Call(server, "Kalvune.CUserZBInfo/GetZBHTML", Args({dsn}).dump());
  // The call was made, so the status stays 200 and the refusal travels in the envelope.
  EXPECT_EQ(status, 200);
  EXPECT_EQ(envelope["ok"], false) << envelope.dump();
  EXPECT_EQ(envelope["error"]["number"], error::kOutOfMemory);
  EXPECT_EQ(envelope["error"]["source"], "kalvune");
  // The description must name the limit itself, N - 1.
  EXPECT_NE(envelope["error"]["description"].get<std::string>().find(std::to_string(size - 1)),
            std::string::npos)
      << "names the limit: " << envelope.dump();
  // A small answer right after shows the refusal left the server serving.
  const auto [next_status, next] = Call(server, "HostTest.Probe/Make", Args({"string"}).dump());
  EXPECT_EQ(next["ok"], true) << "a small answer after the refused one";
}

// An error raised inside the component reaches the client in the envelope with its number,
// hresult, source and description unchanged, while the status stays 200.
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
  // When the object raises the error itself, the source given is the ProgID.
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
  // Body not an object with an "args" array gives kInvalidArgument; an empty body counts as no
  // arguments; a value that cannot convert gives kTypeMismatch or kOverflow; an unknown ProgID, or
  // CRecord, which is not served by ProgID, gives 404 with kCannotCreateObject; an unknown method
  // gives 404 with kNoSuchMember.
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
  // 200000 nested brackets must be answered, not crash the parser: the nesting is read as an array
  // argument of the wrong kind, as [[1]] is.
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
    // Every refusal must also explain itself in a description.
    EXPECT_FALSE(envelope["error"]["description"].get<std::string>().empty());
  }
}

TEST_F(ApiServerTest, OpensOnlyAllowedDatabases) {
  // Allows the server connect string; the demo database is also opened below, so the demo's own
  // database counts as allowed.
  const RunningServer server(*demo_, "", {FromUtf8(kServerDatabase)});
  const std::string refused = "ConnectString={Provider=SQLite;Data Source=/etc/passwd.db}";
  const int before = testing::OpenCount();
  // The refused database is answered 403 with error 70, and the description names the path it
  // asked for.
  const auto [status, envelope] = Call(server, "HostTest.Probe/Open", Args({refused}).dump());
  EXPECT_EQ(status, 403);
  EXPECT_EQ(envelope["error"]["number"], 70);
  EXPECT_NE(envelope["error"]["description"].get<std::string>().find("/etc/passwd.db"),
            std::string::npos);
  // The open count staying the same shows the refusal comes before the object is created.
  EXPECT_EQ(testing::OpenCount(), before) << "a refused call must not reach the object";

  // The server database is allowed also when wrapped as ConnectString={...};UserID=1, so the check
  // reads the connect string inside the braces; the two opens raise the count by exactly 2.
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
  // A missing token and a wrong bearer token are both answered 401.
  EXPECT_EQ(Call(server, "HostTest.Probe/Make", body).first, 401);
  EXPECT_EQ(Call(server, "HostTest.Probe/Make", body, {{"Authorization", "Bearer wrong"}}).first,
            401);
  const auto [status, envelope] =
      Call(server, "HostTest.Probe/Make", body, {{"Authorization", "Bearer t0ken"}});
  EXPECT_EQ(status, 200);
  // Make with "int" answers -7 once the token matches.
  EXPECT_EQ(envelope["value"], -7);

  // The demo users list carries data and needs the token; the page itself does not.
  EXPECT_EQ(server.Get("/api/demo/users")->status, 401);
  EXPECT_EQ(server.Get("/api/demo/users", {{"Authorization", "Bearer t0ken"}})->status, 200);
  EXPECT_EQ(server.Get("/")->status, 200) << "the page itself holds no data";
}

// Builds ApiServer directly, without RunningServer, to call Bind on each address.
TEST(ApiServerBind, RefusesAnAddressOutsideLoopbackWithoutAToken) {
  const TypeCatalog catalog({&testing::HostTestTypeLibrary()});
  auto logger = std::make_shared<spdlog::logger>("bind");
  for (const char* address : {"0.0.0.0", "::", "192.0.2.1"}) {
    ServerSettings settings;
    settings.bind_address = address;
    settings.port = 0;
    settings.workers = 1;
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
  settings.workers = 1;
  ApiServer with_token(settings, catalog, logger);
  // With a token the same address binds; port 0 lets the system choose a free port, so Bind
  // answers one above 0.
  EXPECT_GT(with_token.Bind(), 0);
}

// Where answers "THREAD context": the thread that ran the call, inside an object context.
TEST_F(ApiServerTest, RunsEachCallOnOneThreadInsideAnObjectContext) {
  const RunningServer server(*demo_);
  const auto [status, envelope] = Call(server, "HostTest.Probe/Where", Args({}).dump());
  ASSERT_EQ(status, 200);
  const std::string where = envelope["value"];
  // The thread name is the text before the first space.
  const std::string thread = where.substr(0, where.find(' '));
  EXPECT_EQ(where, thread + " context");
  // The object must be released on the thread that created it, and that thread must not be the
  // test's.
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
  // Eight clients send five requests each, so all 40 answers must match the direct call.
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
  // The password-bearing calls below must show in the log masked, never in full.
  RunningServer server(*demo_, "", {FromUtf8(kServerDatabase)});
  Call(server, "HostTest.Probe/Open",
       Args({"ConnectString={" + kServerDatabase + "};UserID=1"}).dump());
  // A database that is not allowed, written with a Password key, is refused 403 and its password
  // must stay out of the log too.
  Call(server, "HostTest.Probe/Open",
       Args({"ConnectString={Driver=X;Uid=a;Password=hunter2};UserID=1"}).dump());
  Call(server, "HostTest.Probe/Make", "{");
  server.Get("/nothing-here");
  const std::string log = server.log();
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  // Each log line holds method, path, status and "ok" or "error NUMBER"; a plain 404 for an
  // unknown path logs "ok" since no envelope error was raised.
  EXPECT_NE(log.find("POST /api/HostTest.Probe/Open 200 ok"), std::string::npos) << log;
  EXPECT_NE(log.find("Pwd=***"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/HostTest.Probe/Open 403 error 70"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/HostTest.Probe/Make 400 error 5"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /nothing-here 404 ok"), std::string::npos) << log;
  // Each line also carries an elapsed time in milliseconds.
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
  // Each asset answers with its own content type and holds a marker of its content.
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
  // The users list carries the SQLite connect string of the demo database and its users in the
  // order ListDemoUsers gives them.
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

namespace kalvune::host {
namespace {

using namespace std::chrono_literals;

// The process's resident memory, in bytes.
std::size_t ResidentBytes() {
  // On Linux, /proc/self/statm gives total pages then resident pages; resident pages times the
  // page size gives bytes, so 2500 pages of 4096 bytes give 10240000.
  std::ifstream status("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  status >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class HttpHygieneTest : public ApiServerTest {};

TEST_F(HttpHygieneTest, AnswersAGoodRequestWhileIdleAndSlowClientsHoldConnections) {
  RunningServer server(*demo_);
  std::vector<std::unique_ptr<testing::TestClient>> idle, slow;
  // Forty connections that send nothing and four that send half a head: 44 connections held open
  // together.
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<testing::TestClient>(server.port()));
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<testing::TestClient>(server.port()));
    // A head that is never finished, as a client that sends a byte now and then leaves it.
    ASSERT_TRUE(slow.back()->SendRaw("POST /api/HostTest.Probe/Make HTTP/1.1\r\nHo"));
  }
  // Eventually polls until all 44 show as open, so the good request below really comes while they
  // are all held.
  ASSERT_TRUE(Eventually([&] { return server.server().Statistics().connections_open == 44; }));
  const auto [status, envelope] = Call(server, "HostTest.Probe/Make", Args({"int"}).dump());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(envelope["value"], -7);
}

TEST_F(HttpHygieneTest, ClosesSlowAndIdleClientsAtTheirDeadlines) {
  ServerSettings settings = TestSettings(*demo_);
  // Both deadlines are short so the test need not wait the default ones.
  settings.head_timeout = 200ms;
  settings.idle_timeout = 200ms;
  RunningServer server(settings);
  testing::TestClient slow(server.port());
  ASSERT_TRUE(slow.SendRaw("POST /api/HostTest.Probe/Make HTTP/1.1\r\nHo"));
  const std::optional<HttpAnswer> answer = slow.ReadAnswer();
  ASSERT_TRUE(answer);
  // A head not finished in 200 ms is answered 408 and the connection is closed.
  EXPECT_EQ(answer->status, 408);
  EXPECT_TRUE(slow.ClosedByServer());

  testing::TestClient kept_alive(server.port());
  // A keep-alive connection left idle past 200 ms after its answer is closed by the server.
  ASSERT_EQ(kept_alive.Request("GET", "/")->status, 200);
  EXPECT_TRUE(kept_alive.ClosedByServer()) << "idle past the keep-alive timeout";
  // The 408 is logged with its status and error 5, as other refusals before routing are.
  EXPECT_NE(server.log().find("POST /api/HostTest.Probe/Make 408 error 5"), std::string::npos);
}

TEST_F(HttpHygieneTest, RefusesAChunkedBodyOverTheLimitWithoutHoldingIt) {
  const RunningServer server(*demo_);
  testing::TestClient client(server.port());
  ASSERT_TRUE(
      client.SendRaw("POST /api/HostTest.Probe/Make HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::size_t before = ResidentBytes();
  // The size line "10000" is hexadecimal: each chunk carries 0x10000, 65536 bytes.
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  std::size_t sent = 0;
  // Up to 64 MiB, until the server answers or stops reading.
  while (sent < (64u << 20) && !client.AnswerWaiting() && client.SendRaw(chunk)) {
    sent += 0x10000;
  }
  const std::optional<HttpAnswer> answer = client.ReadAnswer();
  ASSERT_TRUE(answer) << "sent " << sent << " bytes";
  EXPECT_EQ(answer->status, 413);
  // A 413 must come before 40 MiB were sent, showing the server stopped reading at its limit.
  EXPECT_LT(sent, 40u << 20) << "the server went on reading past the limit";
  // Resident memory may grow by less than 16 MiB, so the body was dropped, not kept; the min keeps
  // the difference from wrapping below zero when memory shrank.
  EXPECT_LT(ResidentBytes() - std::min(before, ResidentBytes()), 16u << 20);
}

TEST_F(HttpHygieneTest, ChecksTheTokenBeforeReadingTheBody) {
  const RunningServer server(*demo_, "a-token-of-sixteen-characters");
  // Neither framing sends a body, so a 401 can only come from reading the head.
  for (const char* framing : {"Content-Length: 900000", "Transfer-Encoding: chunked"}) {
    testing::TestClient client(server.port(), 10s);
    ASSERT_TRUE(client.SendRaw(std::string("POST /api/HostTest.Probe/Make HTTP/1.1\r\n"
                                           "Host: 127.0.0.1\r\n") +
                               framing + "\r\n\r\n"));
    // No body is sent: the answer can come from the head alone.
    const std::optional<HttpAnswer> answer = client.ReadAnswer();
    ASSERT_TRUE(answer) << framing;
    EXPECT_EQ(answer->status, 401) << framing;
    EXPECT_EQ(answer->header("WWW-Authenticate"), "Bearer");
    // The connection must be closed, because the unread body would otherwise be read as the next
    // request.
    EXPECT_TRUE(client.ClosedByServer()) << "its unread body stands before any next request";
  }
}

// Many clients write their whole body before they read (Python's http.client among them). An
// answer given before the body was read must still reach them: the host reads and drops the rest
// of the body while and after it answers, instead of closing on it, which would reset the
// connection and break the client's write ("Broken pipe") before it ever reads.
TEST_F(HttpHygieneTest, AClientThatWritesItsWholeBodyBeforeReadingGetsTheEarlyAnswer) {
  const std::string token = "a-token-of-sixteen-characters";
  const RunningServer server(*demo_, token);
  // The token header for the cases that should pass authorization and still be refused for size.
  const std::string authorized = "Authorization: Bearer " + token + "\r\n";
  auto request = [](const std::string& headers, const std::string& body) {
    return "POST /api/HostTest.Probe/Make HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  std::string chunked = "POST /api/HostTest.Probe/Make HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        authorized + "Transfer-Encoding: chunked\r\n\r\n";
  // 256 chunks of 64 KiB each make 16 MiB, followed by the closing zero-size chunk.
  for (int i = 0; i < 256; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  const struct {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"a body of 64 MiB", request(authorized, std::string(64 << 20, ' ')), 413},
      {"a string argument of 8 MiB", request(authorized, Args({std::string(8 << 20, 'x')}).dump()),
       413},
      {"a chunked body of 16 MiB", chunked, 413},
      {"a body of 4 MiB without the token", request("", std::string(4 << 20, ' ')), 401},
  };
  for (const auto& c : cases) {
    testing::TestClient client(server.port(), 20s);
    // SendRaw succeeding for the whole body shows the host kept reading and dropping it instead of
    // resetting the connection.
    EXPECT_TRUE(client.SendRaw(c.bytes)) << c.name << ": the host broke the connection";
    const std::optional<HttpAnswer> answer = client.ReadAnswer();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    // Each early answer says Connection: close and the server then closes, since the body was not
    // read as a request.
    EXPECT_EQ(answer->header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.ClosedByServer()) << c.name;
  }
  // A normal call afterwards shows the refused connections left the server serving.
  EXPECT_EQ(Call(server, "HostTest.Probe/Make", Args({"int"}).dump(),
                 {{"Authorization", "Bearer " + token}})
                .first,
            200);
}

TEST_F(HttpHygieneTest, AnswersOnlyToItsOwnNamesAndOrigins) {
  ServerSettings settings = TestSettings(*demo_);
  // One public name is allowed besides the host's own, and one origin may read answers across
  // origins.
  settings.public_hosts = {"books.example.com"};
  settings.cors_origins = {"https://app.example.com"};
  const RunningServer server(settings);
  const std::string body = Args({"int"}).dump();
  const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
  // No Host override, localhost with any port, and the public name pass; any other Host is 403.
  // The host's own origin and the configured one pass; any other origin, including "null", is 403.
  const struct {
    Headers headers;
    int status;
  } cases[] = {
      {{}, 200},
      {{{"Host", "localhost:8080"}}, 200},
      {{{"Host", "books.example.com"}}, 200},
      {{{"Host", "rebound.attacker.example:8080"}}, 403},
      {{{"Origin", own}}, 200},
      {{{"Origin", "https://app.example.com"}}, 200},
      {{{"Origin", "https://attacker.example"}}, 403},
      {{{"Origin", "null"}}, 403},
  };
  for (const auto& c : cases) {
    const std::optional<HttpAnswer> answer =
        server.Post("/api/HostTest.Probe/Make", body, c.headers);
    ASSERT_TRUE(answer);
    // The first header's value names the case; the case without headers has an empty name.
    const std::string name = c.headers.empty() ? "" : c.headers[0].second;
    EXPECT_EQ(answer->status, c.status) << name;
    // Only the configured origin is echoed in Access-Control-Allow-Origin; the host's own origin
    // needs no such header.
    EXPECT_EQ(answer->header("Access-Control-Allow-Origin"),
              name == "https://app.example.com" ? name : "")
        << name;
  }
  // The Host check also guards the page, not only the API.
  EXPECT_EQ(server.Get("/", {{"Host", "rebound.attacker.example"}})->status, 403);

  // A preflight from the configured origin is answered 204 and must allow the Authorization
  // header.
  const std::optional<HttpAnswer> preflight = testing::Fetch(
      server.port(), "OPTIONS", "/api/HostTest.Probe/Make", {},
      {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_NE(preflight->header("Access-Control-Allow-Headers").find("Authorization"),
            std::string::npos);
}

TEST_F(HttpHygieneTest, TellsWhenTheMethodHandledAFailureItself) {
  // An allowed database whose folder does not exist, so opening it fails inside the component.
  const std::string missing =
      "Provider=SQLite;Data Source=" + (demo_->path() / "no-such-folder" / "gone.db").string();
  RunningServer server(*demo_, "", {FromUtf8(missing)});
  const std::string dsn = "ConnectString={" + missing + "};UserID=1;Language=ENG";
  const Variant expected = testing::CallDirectly(u"Kalvune.CUserZBInfo", u"GetUserZBHTML",
                                                 {Variant(FromUtf8(dsn)), Variant(1)});
  const auto [status, envelope] =
      Call(server, "Kalvune.CUserZBInfo/GetUserZBHTML", Args({dsn, 1}).dump());
  EXPECT_EQ(status, 200);
  // The component handles the failure itself: the call succeeds with the same value as a direct
  // call, and the envelope adds "handled" with a number and description.
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["value"], ToUtf8(ToText(expected))) << "the value does not change";
  ASSERT_TRUE(envelope.contains("handled")) << envelope.dump();
  EXPECT_NE(envelope["handled"]["number"], 0);
  EXPECT_FALSE(envelope["handled"]["description"].get<std::string>().empty());

  const int user = testing::UserWithGroups(*demo_);
  const auto [fine_status, fine] = Call(server, "Kalvune.CUserZBInfo/GetUserZBHTML",
                                        Args({demo_->PropertyString(user), user}).dump());
  // The next call must not carry the earlier "handled".
  EXPECT_FALSE(fine.contains("handled")) << "a failure of an earlier call must not linger";
  // Only the first call counts as handled, so the count is exactly 1.
  EXPECT_EQ(server.server().Statistics().requests_handled, 1u);
  const std::string log = server.log();
  // The log marks such a call "handled" after its 200.
  EXPECT_NE(log.find("POST /api/Kalvune.CUserZBInfo/GetUserZBHTML 200 handled "), std::string::npos)
      << log;
}

TEST_F(HttpHygieneTest, LogsRequestsRefusedBeforeRoutingWithTheirOwnStatus) {
  RunningServer server(*demo_);
  // A 20000-byte header is over the 16 KiB head limit, so 431.
  Call(server, "HostTest.Probe/Make", Args({"int"}).dump(),
       {{"X-Padding", std::string(20000, 'x')}});
  // A 2 MiB body is over the body limit, so 413.
  Call(server, "HostTest.Probe/Make", std::string(2 << 20, ' '));
  const std::string log = server.log();
  EXPECT_NE(log.find("POST /api/HostTest.Probe/Make 431 error 5"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/HostTest.Probe/Make 413 error 5"), std::string::npos) << log;
  // Neither reached a call, so no line names a database with "db=".
  EXPECT_EQ(log.find("db="), std::string::npos) << "no call named a database: " << log;
}

TEST_F(HttpHygieneTest, ALockedDatabaseDelaysOnlyItsOwnCallers) {
  LockedDatabase locked(*demo_);
  ServerSettings settings = TestSettings(*demo_, "", {FromUtf8(locked.ConnectString())});
  // Two workers, one for each database, and room for one waiting call per database.
  settings.workers = 2;  // one worker for each database
  settings.queue_per_database = 1;
  RunningServer server(settings);
  const int user = testing::UserWithGroups(*demo_);
  const std::string stalled = Args({locked.PropertyString(user), user}).dump();
  auto call_locked = [&] {
    return std::async(std::launch::async, [&] {
      return server.Post("/api/Kalvune.CUserZBInfo/GetUserZBHTML", stalled);
    });
  };
  auto load = [&] { return server.server().Statistics(); };
  // The first locked call runs and holds its database's only worker.
  auto running = call_locked();
  ASSERT_TRUE(Eventually([&] {
    const auto stats = load();
    const auto* db = LoadOf(stats, "locked.db");
    return db && db->running == 1;
  }));
  // The second locked call waits in the database's queue, filling it.
  auto waiting = call_locked();
  ASSERT_TRUE(Eventually([&] {
    const auto stats = load();
    const auto* db = LoadOf(stats, "locked.db");
    return db && db->queued == 1;
  }));

  // A third call to the same database finds no room and is answered 503 with Retry-After 1 and
  // kHostBusy.
  const std::optional<HttpAnswer> refused =
      server.Post("/api/Kalvune.CUserZBInfo/GetUserZBHTML", stalled);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Retry-After"), "1");
  const nlohmann::json envelope = nlohmann::json::parse(refused->body);
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_EQ(envelope["error"]["number"], kHostBusy);
  EXPECT_NE(envelope["error"]["description"].get<std::string>().find("database"),
            std::string::npos);

  // A call to the demo database still answers, so the locked database only stalls its own callers.
  const auto [status, other] = Call(server, "Kalvune.CUserZBInfo/GetUserZBHTML",
                                    Args({demo_->PropertyString(user), user}).dump());
  EXPECT_EQ(status, 200) << "another database keeps answering";
  EXPECT_FALSE(other.contains("handled"));

  // Releasing the lock lets the running and the waiting call both end with 200.
  locked.Release();
  for (auto* call : {&running, &waiting}) {
    const std::optional<HttpAnswer> answer = call->get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
}

// A database that used to answer quickly and then takes a lock: its first slow call begins on
// the one event loop thread, which must not be held. While it waits, other requests are answered.
TEST_F(HttpHygieneTest, ALockedDatabaseNeverHoldsTheEventLoop) {
  testing::LockedDatabase locked(*demo_);
  ServerSettings settings = TestSettings(*demo_, "", {FromUtf8(locked.ConnectString())});
  // One event loop, so a held loop would stall every request below.
  settings.io_threads = 1;
  RunningServer server(settings);
  const int user = testing::UserWithGroups(*demo_);
  auto stalled = std::async(std::launch::async, [&] {
    return server.Post("/api/Kalvune.CUserZBInfo/GetUserZBHTML",
                       Args({locked.PropertyString(user), user}).dump());
  });
  // Waits until the locked call is running before sending the others.
  ASSERT_TRUE(Eventually([&] {
    const auto stats = server.server().Statistics();
    const auto* db = LoadOf(stats, "locked.db");
    return db && db->running == 1;
  }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(server.Get("/healthz")->status, 200);
    const auto [status, envelope] = Call(server, "Kalvune.CUserZBInfo/GetUserZBHTML",
                                         Args({demo_->PropertyString(user), user}).dump());
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(envelope.contains("handled")) << envelope.dump();
  }
  // The locked call still pending after the three answers shows they never waited on it.
  EXPECT_EQ(stalled.wait_for(0s), std::future_status::timeout) << "the lock was not held";
  locked.Release();
  const std::optional<HttpAnswer> answer = stalled.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

// A server made in a process runs the data access layer with what its settings say: a statement
// that waits for a lock ends at the server's ceiling, and the pool takes the server's sizes; once
// the server is gone, the layer runs with its own options again.
TEST_F(HttpHygieneTest, RunsTheDataAccessLayerWithItsOwnSettings) {
  // Snapshot of the options in force, to compare once the server is gone.
  const ado::Options before = ado::ConfiguredOptions();
  LockedDatabase locked(*demo_);
  ServerSettings settings = TestSettings(*demo_, "", {FromUtf8(locked.ConnectString())});
  // One worker per database should become one session per database in the pool.
  settings.workers_per_database = 1;
  settings.max_answer_bytes = 1 << 20;
  settings.data_access.statement_ceiling = 300ms;
  settings.data_access.sessions_total = 3;
  {
    const RunningServer server(settings);
    const int user = testing::UserWithGroups(*demo_);
    const std::optional<HttpAnswer> answer = server.Post(
        "/api/Kalvune.CUserZBInfo/GetUserZB", Args({locked.PropertyString(user), user}).dump());
    ASSERT_TRUE(answer);
    // The statement blocked on the lock ends at the 300 ms ceiling, and the answer names it.
    EXPECT_NE(answer->body.find("limit of 300 ms"), std::string::npos) << answer->body;

    const ado::Options pool = ado::SessionPool::Instance().options();
    EXPECT_EQ(pool.sessions_per_database, 1) << "derived from the workers of one database";
    EXPECT_EQ(pool.sessions_total, 3);
    // The result ceiling follows max_answer_bytes: 1 << 20, 1048576 bytes.
    EXPECT_EQ(ado::ResultCeiling(), 1 << 20) << "derived from the largest answer";
  }
  // After the server's scope ends, the options it set must be back to the snapshot.
  const ado::Options after = ado::ConfiguredOptions();
  EXPECT_EQ(after.statement_ceiling, before.statement_ceiling);
  EXPECT_EQ(after.sessions_total, before.sessions_total);
  EXPECT_EQ(ado::SessionPool::Instance().options().sessions_total, before.sessions_total);
}

TEST_F(HttpHygieneTest, FinishesTheCallsInFlightWhenItStops) {
  LockedDatabase locked(*demo_);
  ServerSettings settings = TestSettings(*demo_, "", {FromUtf8(locked.ConnectString())});
  RunningServer server(settings);
  const int user = testing::UserWithGroups(*demo_);
  auto in_flight = std::async(std::launch::async, [&] {
    return server.Post("/api/Kalvune.CUserZBInfo/GetUserZBHTML",
                       Args({locked.PropertyString(user), user}).dump());
  });
  // The call runs (it holds room in its database's bulkhead), blocked on the lock.
  ASSERT_TRUE(Eventually([&] {
    const ServerStatistics statistics = server.server().Statistics();
    return statistics.databases.size() == 1 && statistics.databases[0].running == 1;
  }));
  // Stop runs on its own thread because it waits for the blocked call.
  auto stopped = std::async(std::launch::async, [&] { return server.Stop(); });
  // Once stopping, a new request gets 503 or no answer at all.
  EXPECT_TRUE(Eventually([&] {
    const std::optional<HttpAnswer> late = server.Get("/");
    return !late || late->status == 503;
  })) << "no new request is taken once stopping";
  // Releasing the lock lets the call in flight finish with 200 before Stop returns.
  locked.Release();
  const std::optional<HttpAnswer> answer = in_flight.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The message reads Stop's result as every call in flight having finished.
  EXPECT_TRUE(stopped.get()) << "every call in flight finished";
}

}  // namespace
}  // namespace kalvune::host
