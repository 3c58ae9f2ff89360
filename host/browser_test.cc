// The dashboard in headless Chromium: the page is opened with a user and a language chosen, and
// the rows, the chart and the chooser it renders are compared with what the component answers.
// States that the demo data does not produce (a failure that a method handled, a host that
// answers with an error, a slow answer) are shown by a fake API that serves the same page.
// Screenshots are kept in the build tree (artifacts/) for people to look at.
#include <gtest/gtest.h>
#include <httplib.h>
#include <spdlog/sinks/null_sink.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "host/api_server.h"
#include "host/demo_database.h"
#include "host/embedded_files.h"
#include "host/host_test_support.h"
#include "shell/type_library.h"

namespace kalvune::host {
namespace {

// The browser: $KALVUNE_CHROMIUM, else chromium on the PATH.
std::string Browser() {
  if (const char* browser = std::getenv("KALVUNE_CHROMIUM"); browser && *browser) return browser;
  return "chromium";
}

bool BrowserAvailable() {
  return std::system(("command -v " + Browser() + " >/dev/null 2>&1").c_str()) == 0;
}

std::string BrowserCommand(const std::filesystem::path& profile, const std::string& wait) {
  return Browser() +
         " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
         " --disable-background-networking --disable-component-update --disable-sync"
         " --disable-dev-shm-usage --hide-scrollbars --user-data-dir=" +
         profile.string() + " " + wait;
}

// The page's DOM once its scripts have run and its requests have been answered.
std::string DumpDom(const std::string& url, const std::filesystem::path& profile) {
  const std::string command = BrowserCommand(profile, "--virtual-time-budget=20000") +
                              " --dump-dom '" + url + "' 2>/dev/null";
  std::string dom;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return dom;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) dom.append(buffer, n);
  ::pclose(pipe);
  return dom;
}

// A screenshot of the page once it has settled, kept as artifacts/NAME.png in the build tree.
std::filesystem::path Screenshot(const std::string& url, const std::filesystem::path& profile,
                                 const std::string& name) {
  const std::filesystem::path folder = KALVUNE_ARTIFACT_DIR;
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (name + ".png");
  std::filesystem::remove(file);
  const std::string command = BrowserCommand(profile, "--virtual-time-budget=20000") +
                              " --window-size=1280,900 --screenshot=" + file.string() + " '" + url +
                              "' >/dev/null 2>&1";
  std::system(command.c_str());
  return file;
}

// The inner HTML of the element with the given id (no nesting of the same tag inside).
std::string ElementById(const std::string& dom, const std::string& tag, const std::string& id) {
  const std::regex pattern("<" + tag + "[^>]*id=\"" + id + "\"[^>]*>([\\s\\S]*?)</" + tag + ">");
  std::smatch match;
  return std::regex_search(dom, match, pattern) ? match[1].str() : std::string();
}

std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// The number as en-US writes it: "1250000.00" becomes "1,250,000", "-1234.5" "-1,234.5".
std::string GroupedEnglish(const std::string& number) {
  const double value = std::stod(number);
  std::string text = std::to_string(std::abs(value));  // six decimals
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  std::size_t point = text.find('.');
  if (point == std::string::npos) point = text.size();
  for (std::size_t at = point; at > 3; at -= 3) text.insert(at - 3, ",");
  return (value < 0 ? "-" : "") + text;
}

// Attribute `name` of every element that has it, in document order.
std::vector<std::string> Attributes(const std::string& html, const std::string& name) {
  return All(html, " " + name + "=\"([^\"]*)\"");
}

// Whether the element with the given id carries the attribute `hidden`.
bool HiddenById(const std::string& dom, const std::string& id) {
  std::smatch match;
  const std::regex pattern("<[a-z]+ [^>]*id=\"" + id + "\"[^>]*>");
  return std::regex_search(dom, match, pattern) &&
         match[0].str().find(" hidden") != std::string::npos;
}

// The class attribute of each row ("" when it has none), the text of its cells and the number
// that a cell holds as the component wrote it (data-value; "" for a cell without a number).
struct Row {
  std::string row_class;
  std::vector<std::string> cells;
  std::vector<std::string> values;
};
std::vector<Row> Rows(const std::string& tbody) {
  std::vector<Row> rows;
  for (const std::string& row : All(tbody, "(<tr[\\s\\S]*?</tr>)")) {
    std::smatch match;
    const std::regex class_pattern("^<tr[^>]*class=\"?([A-Za-z0-9]+)");
    Row parsed{std::regex_search(row, match, class_pattern) ? match[1].str() : "", {}, {}};
    parsed.cells = All(row, "<td[^>]*>([\\s\\S]*?)</td>");
    for (const std::string& cell : All(row, "(<td[^>]*>)")) {
      const std::vector<std::string> value = Attributes(cell, "data-value");
      parsed.values.push_back(value.empty() ? "" : value.front());
    }
    rows.push_back(parsed);
  }
  return rows;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BrowserAvailable()) {
      if (std::getenv("CI") != nullptr) FAIL() << Browser() << " is needed for this test";
      GTEST_SKIP() << Browser() << " not found; set KALVUNE_CHROMIUM";
    }
    ServerSettings settings;
    settings.port = 0;
    settings.demo_database = demo_.database();
    settings.workers = 4;
    server_ = std::make_unique<ApiServer>(
        settings, catalog_,
        std::make_shared<spdlog::logger>("browser",
                                         std::make_shared<spdlog::sinks::null_sink_mt>()));
    port_ = server_->Bind();
    thread_ = std::thread([this] { server_->Serve(); });
    server_->WaitUntilServing();
  }
  void TearDown() override {
    if (!server_) return;
    server_->Stop();
    thread_.join();
  }

  std::string Url(int user, const std::string& language) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?user=" + std::to_string(user) +
           "&lang=" + language;
  }

  testing::DemoFolder demo_;
  TypeCatalog catalog_{{&KalvuneTypeLibrary()}};
  std::unique_ptr<ApiServer> server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(BrowserTest, ShowsTheChosenUsersRowsChartAndStoredIndicators) {
  const int user = testing::UserWithGroups(demo_);
  ASSERT_GT(user, 0);
  std::string name;
  for (const DemoUser& candidate : ListDemoUsers(demo_.database())) {
    if (candidate.id == user) name = candidate.name;
  }
  const std::string dsn = demo_.PropertyString(user, "ENG");
  const std::string user_html = ToUtf8(ToText(testing::CallDirectly(
      u"Kalvune.CUserZBInfo", u"GetUserZBHTML", {Variant(FromUtf8(dsn)), Variant(user)})));
  const std::string stored_html = ToUtf8(ToText(
      testing::CallDirectly(u"Kalvune.CUserZBInfo", u"GetZBHTML", {Variant(FromUtf8(dsn))})));

  const std::string dom = DumpDom(Url(user, "ENG"), demo_.path() / "profile");
  ASSERT_NE(dom.find("data-state=\"ready\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("data-user=\"" + std::to_string(user) + "\""), std::string::npos);
  EXPECT_NE(ElementById(dom, "p", "user-sub").find(name), std::string::npos) << name;

  // The user's rows: as many as the component rendered, every second one marked trRowOn.
  const std::vector<Row> user_rows = Rows(ElementById(dom, "tbody", "user-rows"));
  ASSERT_EQ(user_rows.size(), All(user_html, "(<tr)").size()) << dom;
  // Numbers are grouped as the chosen language (English) writes them.
  std::vector<std::string> numbers;
  for (std::size_t i = 0; i < user_rows.size(); ++i) {
    EXPECT_EQ(user_rows[i].row_class, i % 2 == 1 ? "trRowOn" : "") << i;
    ASSERT_EQ(user_rows[i].cells.size(), 2u);
    if (user_rows[i].values[1].empty()) continue;
    numbers.push_back(user_rows[i].values[1]);
    EXPECT_EQ(user_rows[i].cells[1], GroupedEnglish(user_rows[i].values[1]));
  }

  // One bar per numeric value, each on a scale of its own that it fills at least a tenth of:
  // values that differ by orders of magnitude all stay visible.
  const std::string chart = ElementById(dom, "figure", "chart");
  EXPECT_FALSE(numbers.empty()) << "the demo user's indicators have no numeric value";
  const std::vector<std::string> bar_values = Attributes(chart, "data-value");
  const std::vector<std::string> bar_scales = Attributes(chart, "data-scale");
  ASSERT_EQ(bar_values.size(), numbers.size()) << chart;
  ASSERT_EQ(bar_scales.size(), numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const double value = std::abs(std::stod(bar_values[i]));
    const double scale = std::stod(bar_scales[i]);
    EXPECT_DOUBLE_EQ(value, std::abs(std::stod(numbers[i])));
    EXPECT_GE(scale, value) << i;
    if (value > 0) {
      EXPECT_GE(value / scale, 0.1) << value << " on a scale of " << scale;
    }
  }
  // Each bar can be reached with the keyboard and says what it shows.
  EXPECT_EQ(All(chart, "<g [^>]*(tabindex=\"0\")").size(), numbers.size());

  // The stored indicators, alternating trClass2 and trClass1 as the component marked them.
  const std::vector<Row> stored_rows = Rows(ElementById(dom, "tbody", "stored-rows"));
  const std::vector<std::string> expected_classes = All(stored_html, "<tr class=\"?(trClass[12])");
  ASSERT_FALSE(expected_classes.empty()) << stored_html;
  ASSERT_EQ(stored_rows.size(), expected_classes.size());
  for (std::size_t i = 0; i < stored_rows.size(); ++i) {
    EXPECT_EQ(stored_rows[i].row_class, expected_classes[i]) << i;
    EXPECT_EQ(stored_rows[i].cells.size(), 2u);
  }
}

TEST_F(BrowserTest, AnotherUserGetsTheirOwnRows) {
  const std::vector<DemoUser> users = ListDemoUsers(demo_.database());
  ASSERT_GE(users.size(), 2u);
  for (const DemoUser& user : {users.front(), users.back()}) {
    const std::string dsn = demo_.PropertyString(user.id, "CHS");
    const std::string user_html = ToUtf8(ToText(testing::CallDirectly(
        u"Kalvune.CUserZBInfo", u"GetUserZBHTML", {Variant(FromUtf8(dsn)), Variant(user.id)})));
    const std::string dom =
        DumpDom(Url(user.id, "CHS"), demo_.path() / ("profile-" + std::to_string(user.id)));
    ASSERT_NE(dom.find("data-state=\"ready\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("data-user=\"" + std::to_string(user.id) + "\""), std::string::npos);
    const std::vector<Row> rows = Rows(ElementById(dom, "tbody", "user-rows"));
    const std::size_t expected = All(user_html, "(<tr)").size();
    // A user without groups sees one placeholder row.
    EXPECT_EQ(rows.size(), std::max<std::size_t>(expected, 1)) << user.name;
  }
}

TEST_F(BrowserTest, ScreenshotOfTheChineseDashboard) {
  const int user = testing::UserWithGroups(demo_);
  const std::filesystem::path file =
      Screenshot(Url(user, "CHS"), demo_.path() / "profile-shot", "dashboard-chs");
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  // A page of boxes and blank cells compresses to little; the rendered Chinese text does not.
  EXPECT_GT(std::filesystem::file_size(file), 40000u) << file;
}

// Added to the fake API's page: writes each state the page passes through into #state-log as
// "STATE:(shown|hidden):(busy|idle)" (the loading indicator; whether every card says it is busy),
// so that a test sees states that last only while a call runs.
constexpr const char* kStateRecorder = R"(<pre id="state-log"></pre><script>
  const stateLog = document.getElementById("state-log");
  new MutationObserver(() => {
    const busy = Array.from(document.querySelectorAll(".card"))
      .every((card) => card.getAttribute("aria-busy") === "true");
    stateLog.textContent += document.body.dataset.state + ":" +
      (document.getElementById("loading").hidden ? "hidden" : "shown") + ":" +
      (busy ? "busy" : "idle") + " ";
  }).observe(document.body, { attributes: true, subtree: true,
                              attributeFilter: ["data-state", "hidden", "aria-busy"] });
</script>
)";

// The dashboard's page over a fake API whose answers each test chooses; on a free loopback port.
class FakeApi {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeApi() {
    for (const char* asset : {"index.html", "dashboard.css", "dashboard.js"}) {
      const std::string path = std::string("/") + (asset == std::string("index.html") ? "" : asset);
      const std::string type = path.ends_with(".css")  ? "text/css"
                               : path.ends_with(".js") ? "text/javascript"
                                                       : "text/html";
      std::string contents(*EmbeddedFile(std::string("dashboard/") + asset));
      if (path == "/") contents.insert(contents.rfind("</body>"), kStateRecorder);
      server_.Get(path, [contents, type](const httplib::Request&, httplib::Response& response) {
        response.set_content(contents, type);
      });
    }
    server_.Post(R"(/api/Kalvune\.CUserZBInfo/(\w+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   auto method = methods_.find(request.matches[1].str());
                   if (method == methods_.end()) {
                     response.status = 404;
                     return;
                   }
                   method->second(request, response);
                 });
    server_.Get("/api/demo/users",
                [this](const httplib::Request& request, httplib::Response& response) {
                  users_(request, response);
                });
  }
  ~FakeApi() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void OnUsers(Handler handler) { users_ = std::move(handler); }
  void OnMethod(const std::string& method, Handler handler) {
    methods_[method] = std::move(handler);
  }

  std::string Start() {
    const int port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/?user=7&lang=ENG";
  }

  static Handler Json(int status, nlohmann::json body) {
    return [status, text = body.dump()](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(text, "application/json");
    };
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  Handler users_ = Json(200, {{"connectString", "Provider=SQLite;Data Source=/srv/demo.db"},
                              {"users", {{{"id", 7}, {"name", "王芳"}}}}});
  std::map<std::string, Handler> methods_;
};

const nlohmann::json kStoredRows = {
    {"ok", true},
    {"type", "string"},
    {"value",
     "<tr class=trClass2 FID=1><td>营业收入</td><td>1250000</td></tr>"
     "<tr class=trClass1 FID=2><td>Margin %</td><td>33.6</td></tr>"}};

TEST_F(BrowserTest, AFailureThatTheMethodHandledIsShownAsAFailureNotAsData) {
  FakeApi api;
  api.OnMethod(
      "GetUserZBHTML",
      FakeApi::Json(200, {{"ok", true},
                          {"type", "string"},
                          {"value", ""},
                          {"handled",
                           {{"number", -2147467259},
                            {"source", "Kalvune ODBC Provider"},
                            {"description", "ERROR: relation \"t_acctgroup\" does not exist"}}}}));
  api.OnMethod("GetZBHTML", FakeApi::Json(200, kStoredRows));
  const std::string url = api.Start();
  const std::string dom = DumpDom(url, demo_.path() / "profile-handled");

  ASSERT_NE(dom.find("data-state=\"ready\""), std::string::npos) << dom;
  const std::string user_card = ElementById(dom, "section", "user-card");
  EXPECT_TRUE(std::regex_search(dom, std::regex("<section class=\"card failed\" id=\"user-card\"")))
      << dom;
  EXPECT_NE(user_card.find("relation \"t_acctgroup\" does not exist"), std::string::npos)
      << user_card;
  EXPECT_NE(user_card.find("GetUserZBHTML handled error -2147467259"), std::string::npos)
      << user_card;
  EXPECT_EQ(user_card.find("class=\"card-failure\" role=\"alert\" hidden"), std::string::npos);
  // The other card's call succeeded: its rows show, with their numbers grouped.
  const std::string stored_card = ElementById(dom, "section", "stored-card");
  EXPECT_NE(stored_card.find("class=\"card-failure\" role=\"alert\" hidden"), std::string::npos);
  const std::vector<Row> stored = Rows(ElementById(dom, "tbody", "stored-rows"));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].cells[1], "1,250,000");
  EXPECT_EQ(stored[1].cells[1], "33.6");
  Screenshot(url, demo_.path() / "profile-handled-shot", "dashboard-handled");
}

// The host's own answer with "handled", not only the fake API's: without the table of the users'
// groups, GetUserZBHTML handles the failure and answers the error's text as its value.
TEST_F(BrowserTest, AFailureTheMethodHandledInTheRealHostIsShownAsAFailure) {
  const int user = testing::UserWithGroups(demo_);  // while the table is there
  ASSERT_GT(user, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(demo_.database().c_str(), &db), SQLITE_OK);
  const int dropped = sqlite3_exec(db, "DROP TABLE t_qy_UserRptGroup", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(dropped, SQLITE_OK);

  const std::string dom = DumpDom(Url(user, "ENG"), demo_.path() / "profile-real-handled");
  ASSERT_NE(dom.find("data-state=\"ready\""), std::string::npos) << dom;
  const std::string user_card = ElementById(dom, "section", "user-card");
  EXPECT_TRUE(std::regex_search(dom, std::regex("<section class=\"card failed\" id=\"user-card\"")))
      << user_card;
  EXPECT_NE(user_card.find("no such table: t_qy_UserRptGroup"), std::string::npos) << user_card;
  EXPECT_NE(user_card.find("GetUserZBHTML handled error -2147467259"), std::string::npos)
      << user_card;
  // The stored indicators do not need the table: that card shows its rows, no failure.
  EXPECT_NE(ElementById(dom, "section", "stored-card")
                .find("class=\"card-failure\" role=\"alert\" hidden"),
            std::string::npos);
  EXPECT_FALSE(Rows(ElementById(dom, "tbody", "stored-rows")).empty());
  Screenshot(Url(user, "ENG"), demo_.path() / "profile-real-handled-shot",
             "dashboard-handled-host");
}

TEST_F(BrowserTest, AHostThatAnswersWithAnErrorIsShownWithAWayToTryAgain) {
  FakeApi api;
  api.OnUsers(FakeApi::Json(503, {{"ok", false},
                                  {"error",
                                   {{"number", 5},
                                    {"hresult", "0x800A0005"},
                                    {"source", "kalvune"},
                                    {"description", "The host is busy"}}}}));
  const std::string dom = DumpDom(api.Start(), demo_.path() / "profile-error");
  ASSERT_NE(dom.find("data-state=\"error\""), std::string::npos) << dom;
  EXPECT_FALSE(HiddenById(dom, "notice")) << dom;
  EXPECT_TRUE(HiddenById(dom, "loading"));
  EXPECT_NE(ElementById(dom, "span", "notice-text").find("The host is busy (HTTP 503)"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("id=\"retry\""), std::string::npos);
}

TEST_F(BrowserTest, WhileTheCallsRunThePageSaysItIsLoading) {
  FakeApi api;
  api.OnMethod("GetUserZBHTML", FakeApi::Json(200, kStoredRows));
  api.OnMethod("GetZBHTML", FakeApi::Json(200, kStoredRows));
  const std::string dom = DumpDom(api.Start(), demo_.path() / "profile-loading");
  ASSERT_NE(dom.find("data-state=\"ready\""), std::string::npos) << dom;
  // While the calls ran, the indicator showed and the cards said they were busy; once answered,
  // neither.
  const std::string states = ElementById(dom, "pre", "state-log");
  const std::size_t loading = states.find("loading:shown:busy");
  ASSERT_NE(loading, std::string::npos) << states;
  EXPECT_NE(states.find("ready:hidden:idle", loading), std::string::npos) << states;
}

}  // namespace
}  // namespace kalvune::host
