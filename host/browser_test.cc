// The dashboard in headless Chromium: the page is opened with a user and a language chosen, and
// the rows, the chart and the chooser it renders are compared with what the component answers.
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "host/api_server.h"
#include "host/demo_database.h"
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

// The page's DOM once its scripts have run and its requests have been answered.
std::string DumpDom(const std::string& url, const std::filesystem::path& profile) {
  const std::string command =
      Browser() +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --disable-dev-shm-usage --virtual-time-budget=20000 --user-data-dir=" +
      profile.string() + " --dump-dom '" + url + "' 2>/dev/null";
  std::string dom;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return dom;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) dom.append(buffer, n);
  ::pclose(pipe);
  return dom;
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

// The class attribute of each row ("" when it has none) and the text of its cells.
struct Row {
  std::string row_class;
  std::vector<std::string> cells;
};
std::vector<Row> Rows(const std::string& tbody) {
  std::vector<Row> rows;
  for (const std::string& row : All(tbody, "(<tr[\\s\\S]*?</tr>)")) {
    std::smatch match;
    const std::regex class_pattern("^<tr[^>]*class=\"?([A-Za-z0-9]+)");
    Row parsed{std::regex_search(row, match, class_pattern) ? match[1].str() : "", {}};
    parsed.cells = All(row, "<td[^>]*>([\\s\\S]*?)</td>");
    rows.push_back(parsed);
  }
  return rows;
}

bool IsNumber(const std::string& text) {
  return std::regex_match(text, std::regex("[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?"));
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BrowserAvailable()) {
      if (std::getenv("CI") != nullptr) FAIL() << Browser() << " is needed for this test";
      GTEST_SKIP() << Browser() << " not found; set KALVUNE_CHROMIUM";
    }
    server_ = std::make_unique<ApiServer>(
        ServerSettings{"127.0.0.1", 0, "", {}, demo_.database(), 4}, catalog_,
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
  std::size_t numeric = 0;
  for (std::size_t i = 0; i < user_rows.size(); ++i) {
    EXPECT_EQ(user_rows[i].row_class, i % 2 == 1 ? "trRowOn" : "") << i;
    ASSERT_EQ(user_rows[i].cells.size(), 2u);
    if (IsNumber(user_rows[i].cells[1])) ++numeric;
  }

  // One bar per numeric value.
  const std::string chart = ElementById(dom, "figure", "chart");
  EXPECT_GT(numeric, 0u) << "the demo user's indicators have no numeric value";
  EXPECT_EQ(All(chart, "<rect [^>]*class=\"(bar[^\"]*)\"").size(), numeric) << chart;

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

}  // namespace
}  // namespace kalvune::host
