// Many companies on one host: each tenant's token opens its own data sources and nothing else,
// the host's own token opens everything, a reload changes who may call without a stop, and no
// password reaches an answer, a log line or a metric.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/api_server.h"
#include "host/host_test_library.h"
#include "host/host_test_support.h"
#include "host/running_server.h"
#include "host/tenants_file.h"
#include "host/token_digest.h"

namespace kalvune::host {
namespace {

using testing::HttpAnswer;
using testing::RunningServer;

constexpr char kHostToken[] = "the-hosts-own-token";
constexpr char kPassword[] = "hunter2-in-the-file";

std::string SqliteOf(const std::filesystem::path& path) {
  return "Provider=SQLite;Data Source=" + path.string();
}

// The property string of a call of `user` on `connect_string`.
std::string Props(const std::string& connect_string, int user) {
  return "ConnectString={" + connect_string +
         "};DBMS Name=SQLite;DBMS Version=3;Language=ENG;UserID=" + std::to_string(user);
}

void WriteFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  ::chmod(path.c_str(), 0600);
}

class TenantHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = new testing::DemoFolder();
    const std::filesystem::path dir = demo_->path();
    for (const char* company : {"acme", "beta", "gamma"}) {
      std::filesystem::copy_file(demo_->database(), dir / (std::string(company) + ".db"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    // beta's books differ from acme's: its users see no groups.
    sqlite3* db = nullptr;
    sqlite3_open((dir / "beta.db").c_str(), &db);
    sqlite3_exec(db, "DELETE FROM t_qy_UserRptGroup", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  static void TearDownTestSuite() { delete demo_; }

  TenantHostTest() {
    const std::filesystem::path dir = demo_->path();
    data_sources_ = (dir / "sources.ini").string();
    tenants_ = (dir / "tenants").string();
    std::filesystem::remove(tenants_);
    WriteFile(data_sources_,
              "[acme]\nProvider=SQLite\nDatabase=" + (dir / "acme.db").string() +
                  "\n\n[beta]\nProvider=SQLite\nDatabase=" + (dir / "beta.db").string() +
                  "\n\n[books]\nDriver=PostgreSQL Unicode\nServer=127.0.0.1\n"
                  "Port=1\nDatabase=books\nUID=clerk\nPWD=" +
                  kPassword + "\n");
    tokens_["acme"] = AddTenant(tenants_, "acme", {u"DSN=acme"});
    tokens_["beta"] = AddTenant(tenants_, "beta", {u"DSN=beta", u"DSN=books"});
    tokens_["gamma"] = AddTenant(tenants_, "gamma", {FromUtf8(SqliteOf(dir / "gamma.db"))});
    tokens_["host"] = kHostToken;
  }

  ServerSettings Settings() const {
    ServerSettings settings = testing::TestSettings(*demo_, kHostToken);
    settings.tenants_file = tenants_;
    settings.data_sources_file = data_sources_;
    return settings;
  }

  // GetUserZBHTML of the user with groups, on `connect_string`, with the token of `tenant`
  // ("" for none, or a token as it stands when the fixture holds no such tenant).
  // Its answer's body is kept to look for secrets in.
  std::optional<HttpAnswer> Call(const RunningServer& server, const std::string& tenant,
                                 const std::string& connect_string) {
    std::optional<HttpAnswer> answer = Post(server, tenant, connect_string);
    if (answer) answers_ += answer->body;
    return answer;
  }
  // The same call, from any thread.
  std::optional<HttpAnswer> Post(const RunningServer& server, const std::string& tenant,
                                 const std::string& connect_string) const {
    const int user = testing::UserWithGroups(*demo_);
    const nlohmann::json body = {{"args", {Props(connect_string, user), user}}};
    testing::Headers headers;
    if (!tenant.empty()) {
      const auto known = tokens_.find(tenant);
      headers.push_back(
          {"Authorization", "Bearer " + (known != tokens_.end() ? known->second : tenant)});
    }
    return server.Post("/api/Kalvune.CUserZBInfo/GetUserZBHTML", body.dump(), headers);
  }

  // What GetUserZBHTML answers on the company's own file, called in process.
  std::string Direct(const std::string& company) {
    const int user = testing::UserWithGroups(*demo_);
    const std::string props = Props(SqliteOf(demo_->path() / (company + ".db")), user);
    return ToUtf8(ToText(testing::CallDirectly(u"Kalvune.CUserZBInfo", u"GetUserZBHTML",
                                               {Variant(FromUtf8(props)), Variant(user)})));
  }

  static testing::DemoFolder* demo_;
  testing::ScopedProbeClass probe_;
  std::string data_sources_;
  std::string tenants_;
  std::map<std::string, std::string> tokens_;
  std::string answers_;  // every answer's body, to look for secrets in
};
testing::DemoFolder* TenantHostTest::demo_ = nullptr;

TEST_F(TenantHostTest, EachTokenOpensItsOwnDatabasesAndNothingElse) {
  const std::string acme_books = Direct("acme");
  ASSERT_NE(acme_books, Direct("beta")) << "the companies' books must differ to tell them apart";
  const std::string gamma_file = SqliteOf(demo_->path() / "gamma.db");
  RunningServer server(Settings());
  const struct {
    const char* tenant;
    std::string connect_string;
    int status;
    const char* books;  // whose answer a 200 carries
  } kRequests[] = {
      {"acme", "DSN=acme", 200, "acme"},
      {"acme", "dsn=ACME", 200, "acme"},
      {"beta", "DSN=beta", 200, "beta"},
      {"gamma", gamma_file, 200, "gamma"},
      {"host", "DSN=acme", 200, "acme"},
      {"host", "DSN=beta", 200, "beta"},
      // Another tenant's data source, one that does not exist, a connect string allowed to
      // another tenant, a data source's name with settings of the caller's.
      {"acme", "DSN=beta", 403, nullptr},
      {"acme", "DSN=nosuch", 403, nullptr},
      {"acme", gamma_file, 403, nullptr},
      {"acme", SqliteOf(demo_->path() / "acme.db"), 403, nullptr},
      {"acme", "DSN=acme;Database=beta", 403, nullptr},
      {"beta", "DSN=acme", 403, nullptr},
      // No token, a wrong one, one that names a tenant but is not its token.
      {"", "DSN=acme", 401, nullptr},
      {"not-a-token-of-anyone", "DSN=acme", 401, nullptr},
      {"kv_acme_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "DSN=acme", 401, nullptr},
  };
  for (const auto& request : kRequests) {
    SCOPED_TRACE(std::string(request.tenant) + " " + request.connect_string);
    const std::optional<HttpAnswer> answer = Call(server, request.tenant, request.connect_string);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, request.status) << answer->body;
    if (request.books != nullptr) {
      EXPECT_EQ(nlohmann::json::parse(answer->body)["value"], Direct(request.books));
    }
  }
}

TEST_F(TenantHostTest, AnotherTenantsDataSourceAnswersAsOneThatDoesNotExist) {
  RunningServer server(Settings());
  const std::optional<HttpAnswer> others = Call(server, "acme", "DSN=beta");
  const std::optional<HttpAnswer> missing = Call(server, "acme", "DSN=ateb");
  ASSERT_TRUE(others && missing);
  EXPECT_EQ(others->status, missing->status);
  std::string others_body = others->body;
  others_body.replace(others_body.find("beta"), 4, "ateb");
  EXPECT_EQ(others_body, missing->body);
}

// What the dashboard lists: the token's tenant and the data sources it may open, no other's.
TEST_F(TenantHostTest, TellsATokenItsTenantAndItsDataSources) {
  RunningServer server(Settings());
  const struct {
    const char* tenant;
    const char* answer;
  } kTenants[] = {
      {"acme", R"({"dataSources":["acme"],"tenant":"acme"})"},
      {"beta", R"({"dataSources":["beta","books"],"tenant":"beta"})"},
      {"gamma", R"({"dataSources":[],"tenant":"gamma"})"},
      {"host", R"({"dataSources":["acme","beta","books"],"tenant":"host"})"},
  };
  for (const auto& tenant : kTenants) {
    const std::optional<HttpAnswer> answer =
        server.Get("/api/tenant", {{"Authorization", "Bearer " + tokens_[tenant.tenant]}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(nlohmann::json::parse(answer->body), nlohmann::json::parse(tenant.answer));
  }
  EXPECT_EQ(server.Get("/api/tenant")->status, 401);
}

TEST_F(TenantHostTest, AReloadRevokesARemovedTenantAndAddsANewOne) {
  RunningServer server(Settings());
  ASSERT_EQ(Call(server, "beta", "DSN=beta")->status, 200);
  std::ifstream file(tenants_);
  std::string kept;
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with("beta\t")) kept += line + "\n";
  }
  file.close();
  WriteFile(tenants_, kept);
  tokens_["delta"] = AddTenant(tenants_, "delta", {u"DSN=beta"});
  EXPECT_EQ(Call(server, "delta", "DSN=beta")->status, 401) << "not before the reload";

  EXPECT_EQ(server.server().Reload(), "3 tenant(s), 3 data source(s)");
  EXPECT_EQ(Call(server, "beta", "DSN=beta")->status, 401);
  EXPECT_EQ(Call(server, "delta", "DSN=beta")->status, 200);
  EXPECT_EQ(Call(server, "acme", "DSN=acme")->status, 200);

  // A file that fails to parse keeps the tenancy in force, and says why.
  WriteFile(tenants_, kept + "broken line\n");
  try {
    server.server().Reload();
    ADD_FAILURE() << "a broken file must not be taken";
  } catch (const AutomationError& error) {
    EXPECT_NE(std::string(error.what()).find("line"), std::string::npos) << error.what();
  }
  EXPECT_EQ(Call(server, "delta", "DSN=beta")->status, 200);
}

// A tenant whose call hangs on a lock holds its own share of the workers only: its next call
// waits, while another tenant's call on the very database it waits for answers.
TEST_F(TenantHostTest, ATenantAtItsLimitWaitsAloneWhileOthersAnswer) {
  testing::LockedDatabase locked(*demo_);
  tokens_["busy"] = AddTenant(tenants_, "busy", {FromUtf8(locked.ConnectString()), u"DSN=acme"});
  ServerSettings settings = Settings();
  settings.calls_per_tenant = 1;
  RunningServer server(settings);
  auto busy_call = [&](const std::string& connect_string) {
    return std::async(std::launch::async, [this, &server, connect_string] {
      return Post(server, "busy", connect_string);
    });
  };
  auto load_of = [&](const std::string& database) {
    const ServerStatistics statistics = server.server().Statistics();
    const DatabaseLoad* load = testing::LoadOf(statistics, database);
    return load != nullptr ? *load : DatabaseLoad{};
  };

  auto held = busy_call(locked.ConnectString());
  ASSERT_TRUE(testing::Eventually([&] { return load_of("locked.db").running == 1; }));
  auto waiting = busy_call("DSN=acme");
  ASSERT_TRUE(testing::Eventually([&] { return load_of("acme").queued == 1; }))
      << "busy's second call must wait for its tenant's room, though acme's database has room";

  EXPECT_EQ(Call(server, "acme", "DSN=acme")->status, 200);
  EXPECT_EQ(Call(server, "beta", "DSN=beta")->status, 200);
  EXPECT_EQ(load_of("acme").queued, 1) << "busy's call still waits";

  locked.Release();
  for (auto* call : {&held, &waiting}) {
    const std::optional<HttpAnswer> answer = call->get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
  }
}

TEST_F(TenantHostTest, AuditsEachCallByTenantAndKeepsThePasswordInTheHost) {
  RunningServer server(Settings());
  Call(server, "acme", "DSN=acme");
  Call(server, "beta", "DSN=books");  // fails to connect: port 1
  Call(server, "acme", "DSN=books");
  const std::optional<HttpAnswer> metrics =
      server.Get("/metrics", {{"Authorization", std::string("Bearer ") + kHostToken}});
  const std::optional<HttpAnswer> readiness =
      server.Get("/readyz/databases", {{"Authorization", std::string("Bearer ") + kHostToken}});
  ASSERT_TRUE(metrics && readiness);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_NE(metrics->body.find("kalvune_tenant_requests_total{tenant=\"acme\",outcome=\"ok\"} 1"),
            std::string::npos)
      << metrics->body;
  EXPECT_NE(readiness->body.find("DSN=books"), std::string::npos) << readiness->body;
  // What the host tells of every tenant is for its operator only.
  for (const char* path : {"/metrics", "/readyz/databases"}) {
    EXPECT_EQ(server.Get(path, {{"Authorization", "Bearer " + tokens_["acme"]}})->status, 403)
        << path;
  }

  const std::string log = server.log();
  EXPECT_NE(log.find("POST /api/Kalvune.CUserZBInfo/GetUserZBHTML 200 ok"), std::string::npos);
  EXPECT_NE(log.find("db=\"DSN=acme\" tenant=acme"), std::string::npos) << log;
  EXPECT_NE(log.find("db=\"DSN=books\" tenant=beta"), std::string::npos) << log;
  EXPECT_NE(log.find("403 error 70 (kalvune)"), std::string::npos) << log;
  for (const std::string* text : std::initializer_list<const std::string*>{
           &answers_, &metrics->body, &readiness->body, &log}) {
    EXPECT_EQ(text->find(kPassword), std::string::npos) << *text;
    for (const auto& [tenant, token] : tokens_) {
      EXPECT_EQ(text->find(token), std::string::npos) << tenant << "'s token in " << *text;
    }
  }
}

// The host under load from many tenants while it reads its files again: every request is
// answered as the tenancy in force says, none refused or failed, and each reload is in force when
// it returns.
TEST_F(TenantHostTest, ReloadsUnderLoadWithoutAFailedOrRefusedRequest) {
  constexpr int kTenants = 1000;
  constexpr int kClients = 4;
  constexpr int kRequestsPerClient = 150;
  constexpr int kReloads = 5;
  std::string sources, tenants;
  std::vector<std::string> tokens;
  for (int i = 0; i < kTenants; ++i) {
    const std::string name = "c" + std::to_string(i);
    sources +=
        "[" + name + "]\nProvider=SQLite\nDatabase=" + (demo_->path() / "acme.db").string() + "\n";
    tokens.push_back(NewTenantToken(name));
    tenants += name + "\t" + DigestText(DigestOf(tokens.back())) + "\tDSN=" + name + "\n";
  }
  WriteFile(data_sources_, sources);
  WriteFile(tenants_, tenants);
  RunningServer server(Settings());

  std::atomic<int> answered{0}, failed{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      testing::TestClient client(server.port());
      for (int n = 0; n < kRequestsPerClient && std::chrono::steady_clock::now() < deadline; ++n) {
        const int tenant = (c * kRequestsPerClient + n) % kTenants;
        const nlohmann::json body = {
            {"args", {"ConnectString={DSN=c" + std::to_string(tenant) + "}"}}};
        const std::optional<HttpAnswer> answer =
            client.Request("POST", "/api/HostTest.Probe/Open", body.dump(),
                           {{"Authorization", "Bearer " + tokens[tenant]}});
        ++(answer && answer->status == 200 ? answered : failed);
      }
    });
  }
  for (int reload = 0; reload < kReloads; ++reload) {
    const std::string name = "new" + std::to_string(reload);
    const std::string token = AddTenant(tenants_, name, {u"DSN=c0"});
    server.server().Reload();
    const nlohmann::json body = {{"args", {"ConnectString={DSN=c0}"}}};
    EXPECT_EQ(
        server
            .Post("/api/HostTest.Probe/Open", body.dump(), {{"Authorization", "Bearer " + token}})
            ->status,
        200)
        << name << " is in force once the reload returns";
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(answered, kClients * kRequestsPerClient);
}

}  // namespace
}  // namespace kalvune::host
