/*
 * Tests the OpenAPI document that OpenApiDocument builds from type libraries in three ways: by
 * inspecting its JSON directly, by handing it to a Node validator, and by checking a running
 * host's real answers against the description that host serves. The structural tests build the
 * document from the test type library alone, through ProbeDocument. The validation tests write
 * JSON to temporary files with TemporaryJson and run Node scripts through RunCommand, and they
 * need the packages that KALVUNE_REQUIRE_NODE_MODULES checks for. OpenApiAnswersTest gathers every
 * answer in answers_ across three servers, and only after the last server has stopped does it pass
 * the description and the answers to the checker script.
 */
#include "host/openapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "host/host_environment.h"
#include "host/host_test_library.h"
#include "host/host_test_support.h"
#include "host/running_server.h"
#include "tests/support/postgres_server.h"

namespace kalvune::host {
namespace {

using nlohmann::json;

// Builds the document from the test type library only, with version "1.0" and an empty server
// address.
json ProbeDocument() { return OpenApiDocument({&testing::HostTestTypeLibrary()}, {"1.0", ""}); }

TEST(OpenApiTest, OnePathPerMethodOfEachCreatableClass) {
  const json document = ProbeDocument();
  const json& paths = document["paths"];
  // Each of these five methods of the creatable probe class must have its own path of the form
  // /api/PROGID/METHOD.
  for (const char* method : {"Make", "Describe", "Open", "Fail", "Where"}) {
    EXPECT_TRUE(paths.contains(std::string("/api/HostTest.Probe/") + method)) << method;
  }
  // CRecord is not creatable: a client cannot call it, so it is not described.
  for (const auto& [path, item] : paths.items()) {
    // The check is a substring search over every path, so a path from any class or method whose
    // name contains "Record" would also fail it.
    EXPECT_EQ(path.find("Record"), std::string::npos) << path;
  }
}

TEST(OpenApiTest, ArgumentsAreThePositionalItemsOfArgsWithTheirNamesAndTypes) {
  // Walks the request body of Describe down to the schema of its args array.
  const json args = ProbeDocument()["paths"]["/api/HostTest.Probe/Describe"]["post"]["requestBody"]
                                   ["content"]["application/json"]["schema"]["properties"]["args"];
  // minItems and maxItems both equal Describe's six parameters, so a request with fewer or more
  // arguments does not match the schema.
  EXPECT_EQ(args["minItems"], 6);
  EXPECT_EQ(args["maxItems"], 6);
  struct Case {
    const char* title;
    const char* type;
  } cases[] = {{"nNumber", "integer"}, {"sText", "string"},   {"bFlag", "boolean"},
               {"dWhen", "string"},    {"cAmount", "number"}, {"fValue", "number"}};
  // The assertion stops the test before the loop below can index past the end of a shorter
  // prefixItems.
  ASSERT_EQ(args["prefixItems"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(args["prefixItems"][i]["title"], cases[i].title);
    EXPECT_EQ(args["prefixItems"][i]["type"], cases[i].type) << cases[i].title;
  }
}

TEST(OpenApiTest, ResponsesAreTheEnvelopeWithHandledAndTheErrorsByStatus) {
  const json document = ProbeDocument();
  const json& responses = document["paths"]["/api/HostTest.Probe/Fail"]["post"]["responses"];
  EXPECT_EQ(responses["200"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/Envelope");
  // Each error status is a $ref into components/responses. For "#/components/responses/X", rfind
  // locates the last slash and substr(+1) yields "X", which names the response whose body must be
  // the Failure schema.
  for (const char* status : {"400", "401", "403", "404", "413", "503"}) {
    const std::string ref = responses[status]["$ref"];
    const std::string name = ref.substr(ref.rfind('/') + 1);
    EXPECT_EQ(
        document["components"]["responses"][name]["content"]["application/json"]["schema"]["$ref"],
        "#/components/schemas/Failure")
        << status;
  }
  // The success branch of the envelope refers to Handled as a schema of its own, and all three of
  // Handled's fields are required.
  const json& success = document["components"]["schemas"]["Success"]["properties"];
  EXPECT_EQ(success["handled"]["$ref"], "#/components/schemas/Handled");
  EXPECT_EQ(document["components"]["schemas"]["Handled"]["required"],
            json({"number", "source", "description"}));
}

TEST(OpenApiTest, HealthAndReadinessNeedNoToken) {
  const json document = ProbeDocument();
  // An array holding one empty object is how OpenAPI marks an operation as needing no security.
  // /metrics has no security key of its own, so it keeps the document-wide requirement.
  EXPECT_EQ(document["paths"]["/healthz"]["get"]["security"], json::array({json::object()}));
  EXPECT_EQ(document["paths"]["/readyz"]["get"]["security"], json::array({json::object()}));
  EXPECT_FALSE(document["paths"]["/metrics"]["get"].contains("security"));
}

// The output of `command` and its exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  std::string output;
  // Appending 2>&1 sends the command's standard error down the pipe as well, so a failing
  // validator's message ends up in output.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  // A status of -1 signals that no process could be started at all.
  if (pipe == nullptr) return {"cannot run " + command, -1};
  std::array<char, 4096> buffer;
  // Reads in 4096-byte chunks until fread returns 0 at the end of the stream.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  // pclose returns the shell's wait status rather than a plain exit code, but zero still means
  // success, and zero is all that callers compare against.
  return {output, pclose(pipe)};
}

// The Node packages that scripts/setup.sh installs (scripts/install-openapi-validator.sh).
const std::filesystem::path kNodeModules = KALVUNE_NODE_MODULES;

// Skips the test, or fails it under CI, when the Node packages are not installed.
#define KALVUNE_REQUIRE_NODE_MODULES()                                                        \
  do {                                                                                        \
    if (!std::filesystem::exists(kNodeModules / "ajv")) {                                     \
      const std::string why = kNodeModules.string() + " is incomplete: run scripts/setup.sh"; \
      if (kalvune::testing::RunningUnderCi()) FAIL() << why;                                  \
      GTEST_SKIP() << why;                                                                    \
    }                                                                                         \
  } while (false)

// A file of the temporary folder holding `document`, removed again when the object ends.
class TemporaryJson {
 public:
  TemporaryJson(const std::string& name, const json& document)
      : path_(std::filesystem::temp_directory_path() /
              ("kalvune-" + name + "-" + std::to_string(getpid()) + ".json")) {
    // The temporary ofstream is flushed and closed at the end of this statement, before any Node
    // process reads the file.
    std::ofstream(path_) << document.dump(2);
  }
  ~TemporaryJson() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Checks `document` with the OpenAPI 3.1 validator.
void ExpectValidOpenApi31(const json& document) {
  // FAIL and GTEST_SKIP return only from this helper, so the calling test goes on after a skip
  // here.
  KALVUNE_REQUIRE_NODE_MODULES();
  const TemporaryJson file("openapi", document);
  const std::filesystem::path validator =
      kNodeModules / "@seriousme/openapi-schema-validator/bin/validate-api-cli.js";
  // The validator exits with 0 only for a valid document; its output is shown only when the
  // expectation fails.
  const auto [output, status] = RunCommand("node " + validator.string() + " " + file.path());
  EXPECT_EQ(status, 0) << output;
}

TEST(OpenApiTest, TheHostsDocumentIsValidOpenApi31) {
  PrepareHostProcess();
  std::vector<const com::TypeLibrary*> libraries = ServedTypeLibraries();
  libraries.push_back(&testing::HostTestTypeLibrary());
  // This time a server address is given, so the validator checks the document with a servers entry
  // as well.
  const json document = OpenApiDocument(libraries, {"1.0", "https://kalvune.example.com"});
  // With four paths or fewer, the served libraries would have contributed no call route, and
  // validating the document would prove little.
  ASSERT_GT(document["paths"].size(), 4u) << "the served libraries added no path";
  ExpectValidOpenApi31(document);
}

// The document as a client fetches it: behind the token, computed once, and valid.
TEST(OpenApiTest, TheHostServesItsDocumentBehindTheToken) {
  const testing::DemoFolder demo;
  const std::string token = "openapi-test-token-0123";
  const testing::RunningServer server(demo, token);
  // Without an Authorization header, the document is refused with 401.
  const std::optional<testing::HttpAnswer> refused = server.Get("/api/openapi.json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  const testing::Headers with_token = {{"Authorization", "Bearer " + token}};
  const std::optional<testing::HttpAnswer> answer = server.Get("/api/openapi.json", with_token);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->header("Content-Type"), "application/json; charset=utf-8");
  const json document = json::parse(answer->body);
  EXPECT_TRUE(document["paths"].contains("/api/Kalvune.CUserZBInfo/GetUserZBHTML"));
  EXPECT_TRUE(document["paths"].contains("/api/HostTest.Probe/Describe"));
  // A second fetch must return a byte-identical body, so both the content and the member order
  // have to stay the same between requests.
  EXPECT_EQ(server.Get("/api/openapi.json", with_token)->body, answer->body);
  ExpectValidOpenApi31(document);
}

// A request of the table below, and the status that the host answers it with.
struct Exchange {
  const char* method;
  std::string path;
  testing::Headers headers;
  std::string body;
  // The status that Exchanges expects. Only rows expecting 200 count toward the route coverage
  // check at the end of the first server's block.
  int status;
};

// The answer as the checker reads it: {method, path, status, headers (by lower-case name), body}.
json Recorded(const std::string& method, const std::string& path,
              const testing::HttpAnswer& answer) {
  // Header names are lower-cased because HTTP compares them without regard to case; two headers
  // that differ only in case collapse into one, and the later one wins.
  json headers = json::object();
  for (const auto& [name, value] : answer.headers) {
    std::string lower = name;
    // The cast to unsigned char comes before tolower because passing a negative char value to
    // tolower is undefined.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[lower] = value;
  }
  return {{"method", method},
          {"path", path},
          {"status", answer.status},
          {"headers", headers},
          {"body", answer.body}};
}

// The host's real answers, of every route and every status that a test can bring about, checked
// against the description that the host serves (host/openapi_answers.js): each status described
// for its operation, each content type described for its status, each JSON body valid by the
// described schema, each required header present, and a method that a path does not describe
// answered 405 with Allow naming the described ones.
class OpenApiAnswersTest : public ::testing::Test {
 protected:
  // Makes each request on `server`, expects its status, and records its answer.
  void Exchanges(const testing::RunningServer& server, const std::vector<Exchange>& exchanges) {
    for (const Exchange& exchange : exchanges) {
      const std::optional<testing::HttpAnswer> answer = testing::Fetch(
          server.port(), exchange.method, exchange.path, exchange.body, exchange.headers);
      // A missing answer returns from Exchanges at once, so the remaining rows of that call are
      // neither sent nor recorded.
      ASSERT_TRUE(answer) << exchange.method << " " << exchange.path;
      EXPECT_EQ(answer->status, exchange.status)
          << exchange.method << " " << exchange.path << ": " << answer->body;
      // Each answer is recorded even when its status was unexpected, so the checker still judges
      // it against the description.
      answers_.push_back(Recorded(exchange.method, exchange.path, *answer));
    }
  }
  // Records an answer obtained outside Exchanges, such as one from a raw socket or a concurrent
  // call, with the same checks.
  void Record(const std::string& method, const std::string& path,
              const std::optional<testing::HttpAnswer>& answer, int status) {
    ASSERT_TRUE(answer) << method << " " << path;
    EXPECT_EQ(answer->status, status) << method << " " << path << ": " << answer->body;
    answers_.push_back(Recorded(method, path, *answer));
  }

  const std::string token_ = "openapi-answers-token-0123";
  const testing::Headers with_token_ = {{"Authorization", "Bearer " + token_}};
  const testing::DemoFolder demo_;
  const testing::ScopedProbeClass probe_;
  // Accumulates across all three servers and is handed to the checker only after the last one has
  // stopped.
  json answers_ = json::array();
};

TEST_F(OpenApiAnswersTest, EveryAnswerIsTheOneItsDescriptionGives) {
  KALVUNE_REQUIRE_NODE_MODULES();
  // Names a database other than the ones allowed; the Open call made with it is expected to answer
  // 403.
  const std::string foreign_database =
      "ConnectString={Provider=SQLite;Data Source=" + (demo_.path() / "other.db").string() +
      "};UserID=1";
  // A SQLite file inside a folder that does not exist, so the database cannot open and the second
  // server stays unready.
  const std::string missing_database =
      "Provider=SQLite;Data Source=" + (demo_.path() / "no-such-folder" / "gone.db").string();
  // Prepends the token to any extra headers, so every such request also carries Authorization.
  auto with = [&](testing::Headers more) {
    more.insert(more.begin(), with_token_.begin(), with_token_.end());
    return more;
  };
  // Packs any values into the call body and returns it as text: args(5) gives {"args":[5]}.
  auto args = [](auto... values) { return json{{"args", json::array({json(values)...})}}.dump(); };

  ServerSettings settings = testing::TestSettings(demo_, token_);
  // One allowed origin makes a foreign Origin draw 403, the 1024-byte limit turns the
  // 2000-character argument into 413, and the 300 ms head timeout produces the 408 below.
  settings.cors_origins = {"https://books.example.com"};
  settings.max_body_bytes = 1024;
  settings.head_timeout = std::chrono::milliseconds(300);
  json description;
  {
    const testing::RunningServer server(settings);
    // Waits for readiness so that /readyz answers 200 in the table rather than 503.
    ASSERT_TRUE(testing::Eventually([&] { return server.Get("/readyz")->status == 200; }));
    const std::optional<testing::HttpAnswer> served = server.Get("/api/openapi.json", with_token_);
    ASSERT_TRUE(served);
    // The description is taken from the host's own answer, so the check covers exactly what
    // clients receive.
    description = json::parse(served->body);

    const std::vector<Exchange> exchanges = {
        {"GET", "/", {}, "", 200},
        {"GET", "/dashboard.css", {}, "", 200},
        {"GET", "/dashboard.js", {}, "", 200},
        {"GET", "/healthz", {}, "", 200},
        {"GET", "/readyz", {}, "", 200},
        {"GET", "/readyz/databases", with_token_, "", 200},
        {"GET", "/readyz/databases", {}, "", 401},
        {"GET", "/metrics", with_token_, "", 200},
        {"GET", "/metrics", with({{"Origin", "https://attacker.example"}}), "", 403},
        {"GET", "/api/openapi.json", with_token_, "", 200},
        {"GET", "/api/demo/users", with_token_, "", 200},
        {"GET", "/api/demo/users", {}, "", 401},
        {"GET", "/api/tenant", with_token_, "", 200},
        {"GET", "/api/tenant", {}, "", 401},
        {"POST", "/api/HostTest.Probe/Make", with_token_, args("string"), 200},
        {"POST", "/api/HostTest.Probe/Make", with_token_, args("collection"), 200},
        {"POST", "/api/HostTest.Probe/Make", with_token_, args("date"), 200},
        {"POST", "/api/HostTest.Probe/Handle", with_token_, args(5), 200},
        {"POST", "/api/HostTest.Probe/Fail", with_token_, args(5), 200},
        {"POST", "/api/HostTest.Probe/Make", with_token_, "{", 400},
        {"POST", "/api/HostTest.Probe/Describe", with_token_, args(1), 400},
        {"POST", "/api/HostTest.Probe/Make", {}, args("string"), 401},
        {"POST", "/api/HostTest.Probe/Open", with_token_, args(foreign_database), 403},
        {"POST", "/api/HostTest.Probe/Make", with({{"Host", "evil.example"}}), args("int"), 403},
        {"POST", "/api/HostTest.Probe/Make", with_token_, args(std::string(2000, 'x')), 413},
        {"GET", "/api/HostTest.Probe/Make", with_token_, "", 405},
        {"DELETE", "/api/HostTest.Probe/Make", with_token_, "", 405},
        {"POST", "/healthz", {}, "", 405},
        {"PUT", "/readyz/databases", with_token_, "", 405},
        {"POST", "/metrics", with_token_, "", 405},
        {"GET", "/healthz", {{"X-Padding", std::string(17 * 1024, 'x')}}, "", 431},
    };
    Exchanges(server, exchanges);

    // A head that does not come whole in time.
    testing::TestClient slow(server.port());
    // The request head lacks its closing blank line, so it never completes and the head timeout
    // answers 408.
    ASSERT_TRUE(slow.SendRaw("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    Record("GET", "/healthz", slow.ReadAnswer(), 408);

    // Every route of the routing table is asked for, with its own method, above.
    for (const Route& route : Routes()) {
      // The verb's text, such as "GET", is compared with Exchange::method.
      const std::string verb(boost::beast::http::to_string(route.verb));
      // For a call route the table uses concrete /api/PROGID/METHOD paths, so a prefix match
      // counts; every other route needs an exact path match.
      const bool asked = std::any_of(exchanges.begin(), exchanges.end(), [&](const Exchange& e) {
        return e.method == verb && e.status == 200 &&
               (e.path == route.path ||
                (route.endpoint == Endpoint::kCall && e.path.starts_with(route.path)));
      });
      EXPECT_TRUE(asked) << verb << " " << route.path << " has no request in the table";
    }
  }
  {
    // Not ready, and without a demo database.
    ServerSettings unready = testing::TestSettings(demo_, token_, {FromUtf8(missing_database)});
    // With no demo database configured, /api/demo/users answers 404 in this server.
    unready.demo_database.clear();
    const testing::RunningServer server(unready);
    // Waits until the one allowed database has actually been checked, so the 503 answers below do
    // not come from a check still pending.
    ASSERT_TRUE(testing::Eventually([&] {
      const json detail = json::parse(server.Get("/readyz/databases", with_token_)->body);
      return detail["databases"].size() == 1 &&
             detail["databases"][0].contains("checkedSecondsAgo");
    }));
    Exchanges(server, {{"GET", "/readyz", {}, "", 503},
                       {"GET", "/readyz/databases", with_token_, "", 503},
                       {"GET", "/api/demo/users", with_token_, "", 404}});
  }
  {
    // A database that has no room for one more call.
    testing::LockedDatabase locked(demo_);
    // An empty token, so the posts below carry no Authorization header.
    ServerSettings busy = testing::TestSettings(demo_, "", {FromUtf8(locked.ConnectString())});
    // One session per database and an empty queue: while the stalled call holds the locked
    // database, a second call is refused with 503 instead of waiting.
    busy.workers = 2;
    busy.workers_per_database = 1;
    busy.queue_per_database = 0;
    testing::RunningServer server(busy);
    const std::string path = "/api/Kalvune.CUserZBInfo/GetUserZBHTML";
    const int user = testing::UserWithGroups(demo_);
    const std::string body = args(locked.PropertyString(user), user);
    // The first call runs on another thread and blocks on the locked database.
    auto stalled = std::async(std::launch::async, [&] { return server.Post(path, body); });
    // Polls the statistics until that call is running, so the second request is sure to find no
    // room.
    ASSERT_TRUE(testing::Eventually([&] {
      for (const DatabaseLoad& load : server.server().Statistics().databases) {
        if (load.database.find("locked.db") != std::string::npos && load.running == 1) return true;
      }
      return false;
    }));
    Record("POST", path, server.Post(path, body), 503);
    // Release must come before stalled.get(), which would otherwise wait forever on the blocked
    // call; once released, that call completes with 200.
    locked.Release();
    Record("POST", path, stalled.get(), 200);
  }

  // Both files last until the end of the test, after the checker has read them.
  const TemporaryJson description_file("openapi-description", description);
  const TemporaryJson answers_file("openapi-answers", answers_);
  const auto [output, status] =
      RunCommand("node " KALVUNE_OPENAPI_ANSWER_CHECKER " " + kNodeModules.string() + " " +
                 description_file.path() + " " + answers_file.path());
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace kalvune::host
