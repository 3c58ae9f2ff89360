#include "host/openapi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/host_environment.h"
#include "host/host_test_library.h"
#include "host/host_test_support.h"
#include "host/running_server.h"
#include "tests/support/postgres_server.h"

namespace kalvune::host {
namespace {

using nlohmann::json;

json ProbeDocument() { return OpenApiDocument({&testing::HostTestTypeLibrary()}, {"1.0", ""}); }

TEST(OpenApiTest, OnePathPerMethodOfEachCreatableClass) {
  const json document = ProbeDocument();
  const json& paths = document["paths"];
  for (const char* method : {"Make", "Describe", "Open", "Fail", "Where"}) {
    EXPECT_TRUE(paths.contains(std::string("/api/HostTest.Probe/") + method)) << method;
  }
  // CRecord is not creatable: a client cannot call it, so it is not described.
  for (const auto& [path, item] : paths.items()) {
    EXPECT_EQ(path.find("Record"), std::string::npos) << path;
  }
}

TEST(OpenApiTest, ArgumentsAreThePositionalItemsOfArgsWithTheirNamesAndTypes) {
  const json args = ProbeDocument()["paths"]["/api/HostTest.Probe/Describe"]["post"]["requestBody"]
                                   ["content"]["application/json"]["schema"]["properties"]["args"];
  EXPECT_EQ(args["minItems"], 6);
  EXPECT_EQ(args["maxItems"], 6);
  struct Case {
    const char* title;
    const char* type;
  } cases[] = {{"nNumber", "integer"}, {"sText", "string"},   {"bFlag", "boolean"},
               {"dWhen", "string"},    {"cAmount", "number"}, {"fValue", "number"}};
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
  for (const char* status : {"400", "401", "403", "404", "413", "503"}) {
    const std::string ref = responses[status]["$ref"];
    const std::string name = ref.substr(ref.rfind('/') + 1);
    EXPECT_EQ(
        document["components"]["responses"][name]["content"]["application/json"]["schema"]["$ref"],
        "#/components/schemas/Failure")
        << status;
  }
  const json& success = document["components"]["schemas"]["Success"]["properties"];
  EXPECT_EQ(success["handled"]["$ref"], "#/components/schemas/Handled");
  EXPECT_EQ(document["components"]["schemas"]["Handled"]["required"],
            json({"number", "source", "description"}));
}

TEST(OpenApiTest, HealthAndReadinessNeedNoToken) {
  const json document = ProbeDocument();
  EXPECT_EQ(document["paths"]["/healthz"]["get"]["security"], json::array({json::object()}));
  EXPECT_EQ(document["paths"]["/readyz"]["get"]["security"], json::array({json::object()}));
  EXPECT_FALSE(document["paths"]["/metrics"]["get"].contains("security"));
}

// The output of `command` and its exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"cannot run " + command, -1};
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  return {output, pclose(pipe)};
}

// Checks `document` with the OpenAPI 3.1 validator that scripts/setup.sh installs
// (scripts/install-openapi-validator.sh).
void ExpectValidOpenApi31(const json& document) {
  const std::filesystem::path validator = KALVUNE_OPENAPI_VALIDATOR;
  if (!std::filesystem::exists(validator)) {
    const std::string why = validator.string() + " is missing: run scripts/setup.sh";
    if (kalvune::testing::RunningUnderCi()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("kalvune-openapi-" + std::to_string(getpid()) + ".json");
  std::ofstream(file) << document.dump(2);
  const auto [output, status] = RunCommand("node " + validator.string() + " " + file.string());
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0) << output;
}

TEST(OpenApiTest, TheHostsDocumentIsValidOpenApi31) {
  PrepareHostProcess();
  std::vector<const com::TypeLibrary*> libraries = ServedTypeLibraries();
  libraries.push_back(&testing::HostTestTypeLibrary());
  const json document = OpenApiDocument(libraries, {"1.0", "https://kalvune.example.com"});
  ASSERT_GT(document["paths"].size(), 4u) << "the served libraries added no path";
  ExpectValidOpenApi31(document);
}

// The document as a client fetches it: behind the token, computed once, and valid.
TEST(OpenApiTest, TheHostServesItsDocumentBehindTheToken) {
  const testing::DemoFolder demo;
  const std::string token = "openapi-test-token-0123";
  const testing::RunningServer server(demo, token);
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
  EXPECT_EQ(server.Get("/api/openapi.json", with_token)->body, answer->body);
  ExpectValidOpenApi31(document);
}

}  // namespace
}  // namespace kalvune::host
