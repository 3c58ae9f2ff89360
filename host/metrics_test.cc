/*
 * Tests Metrics by recording samples, rendering the page and reading single lines back with
 * Sample, which matches a series' name and labels exactly as written. The cases cover counting by
 * class, method and outcome, the cumulative latency histogram, label escaping, pool totals, the
 * caps on databases and on made-up classes, the announcement of each family, and the readings from
 * /proc/self. Several tests render with empty server, pool and process statistics, so that only
 * the recorded families carry values.
 */
#include "host/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/ado/session_pool.h"

namespace kalvune::host {
namespace {

using namespace std::chrono_literals;

// The value of the sample written exactly as `series` (name and labels), or -1 when absent.
double Sample(const std::string& page, const std::string& series) {
  // Returns the first matching line. Every value checked here is non-negative, so -1 can safely
  // signal that the series is absent.
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // The character after the series must be a space, so a name such as kalvune_calls_queued does
    // not match a longer name that begins with it.
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
        line[series.size()] == ' ') {
      return std::stod(line.substr(series.size() + 1));
    }
  }
  return -1;
}

// With value-initialized arguments, every process gauge is unknown and is therefore left off the
// page.
std::string RenderWithoutLoad(const Metrics& metrics) { return metrics.Render({}, {}, {}); }

TEST(MetricsTest, CountsRequestsByClassMethodAndOutcomeAcrossCalls) {
  Metrics metrics;
  // The fields fill class, method, outcome, latency and handled number in that order; tenant stays
  // empty, so the tenant families get no samples.
  metrics.Record({"Kalvune.CUserZBInfo", "GetUserZB", "ok", 3ms, std::nullopt});
  metrics.Record({"Kalvune.CUserZBInfo", "GetUserZB", "ok", 30ms, std::nullopt});
  // A handled number is counted apart from the outcome: -2147220502 is recorded once here and 13
  // twice below.
  metrics.Record({"Kalvune.CUserZBInfo", "GetUserZB", "handled", 2ms, -2147220502});
  metrics.Record({"Kalvune.CUserZBInfo", "GetUserZBHTML", "forbidden", 1ms, std::nullopt});
  metrics.Record({"Kalvune.CFormular", "Eval", "handled", 1ms, 13});
  metrics.Record({"Kalvune.CFormular", "Eval", "handled", 1ms, 13});

  const std::string page = RenderWithoutLoad(metrics);
  struct Case {
    std::string series;
    double value;
  } cases[] = {
      {R"(kalvune_requests_total{class="Kalvune.CUserZBInfo",method="GetUserZB",outcome="ok"})", 2},
      {R"(kalvune_requests_total{class="Kalvune.CUserZBInfo",method="GetUserZB",outcome="handled"})",
       1},
      {R"(kalvune_requests_total{class="Kalvune.CUserZBInfo",method="GetUserZBHTML",outcome="forbidden"})",
       1},
      {R"(kalvune_requests_total{class="Kalvune.CFormular",method="Eval",outcome="handled"})", 2},
      {R"(kalvune_handled_failures_total{number="-2147220502"})", 1},
      {R"(kalvune_handled_failures_total{number="13"})", 2},
  };
  // On failure, the whole page is printed next to the series that failed to match.
  for (const Case& c : cases)
    EXPECT_EQ(Sample(page, c.series), c.value) << c.series << "\n" << page;
}

TEST(MetricsTest, TheLatencyHistogramIsCumulativePerMethod) {
  Metrics metrics;
  // The latencies are 0.0005 s, 0.003 s twice, 0.04 s and 20 s, which fall into the buckets 0.001,
  // 0.005, 0.005, 0.05 and +Inf.
  for (std::chrono::microseconds latency : {500us, 3000us, 3000us, 40000us, 20000000us}) {
    metrics.Record({"C", "M", "ok", latency, std::nullopt});
  }
  // Another method of the same class gets a histogram of its own and must not disturb C.M's
  // counts.
  metrics.Record({"C", "Other", "ok", 1ms, std::nullopt});
  const std::string page = RenderWithoutLoad(metrics);
  const std::string bucket = R"(kalvune_request_duration_seconds_bucket{class="C",method="M",le=")";
  EXPECT_EQ(Sample(page, bucket + R"(0.001"})"), 1) << page;
  EXPECT_EQ(Sample(page, bucket + R"(0.0025"})"), 1);
  EXPECT_EQ(Sample(page, bucket + R"(0.005"})"), 3);
  EXPECT_EQ(Sample(page, bucket + R"(0.05"})"), 4);
  // The 20 s sample lies above the last bound of 10, so only +Inf reaches all five samples.
  EXPECT_EQ(Sample(page, bucket + R"(10"})"), 4);
  EXPECT_EQ(Sample(page, bucket + R"(+Inf"})"), 5);
  EXPECT_EQ(Sample(page, R"(kalvune_request_duration_seconds_count{class="C",method="M"})"), 5);
  // The sum is 0.0005 + 0.003 + 0.003 + 0.04 + 20 = 20.0465 seconds.
  EXPECT_NEAR(Sample(page, R"(kalvune_request_duration_seconds_sum{class="C",method="M"})"),
              20.0465, 1e-9);
  EXPECT_EQ(Sample(page, R"(kalvune_request_duration_seconds_count{class="C",method="Other"})"), 1);
}

ServerStatistics WithDatabases(std::vector<DatabaseLoad> databases) {
  ServerStatistics server;
  server.connections_open = 2;
  server.databases = std::move(databases);
  return server;
}

TEST(MetricsTest, LabelValuesAreEscapedAndThePoolIsShownInTotals) {
  Metrics metrics;
  // The class holds a quote, and the method holds a backslash and a newline; each must come out
  // backslash-escaped in its label.
  metrics.Record({"A\"B", "x\\y\nz", "ok", 1ms, std::nullopt});
  ado::PoolStatistics pool;
  pool.connects = 10;
  pool.reuses = 20;
  pool.discarded = 1;
  pool.open = 4;
  pool.idle = 1;
  const std::string page = metrics.Render(
      WithDatabases({{"Driver=PostgreSQL Unicode;Server=db;Uid=clerk;Pwd=***", 3, 7}}), pool, {});

  EXPECT_EQ(Sample(page, R"(kalvune_requests_total{class="A\"B",method="x\\y\nz",outcome="ok"})"),
            1)
      << page;
  const std::string server =
      R"({database="Driver=PostgreSQL Unicode;Server=db;Uid=clerk;Pwd=***"})";
  EXPECT_EQ(Sample(page, "kalvune_calls_in_flight" + server), 3) << page;
  EXPECT_EQ(Sample(page, "kalvune_calls_queued" + server), 7);
  EXPECT_EQ(Sample(page, "kalvune_connections_open"), 2);
  EXPECT_EQ(Sample(page, "kalvune_pool_sessions_open"), 4);
  EXPECT_EQ(Sample(page, "kalvune_pool_sessions_idle"), 1);
  // In use is derived as 4 open minus 1 idle.
  EXPECT_EQ(Sample(page, "kalvune_pool_sessions_in_use"), 3);
  EXPECT_EQ(Sample(page, "kalvune_pool_connects_total"), 10);
}

// One host, a thousand companies: the calls of the busiest databases by name, the rest together.
TEST(MetricsTest, AThousandDatabasesKeepThePageWithinAFixedNumberOfLines) {
  auto lines = [](const std::string& page) { return std::count(page.begin(), page.end(), '\n'); };
  // Database i runs i % 3 calls. Only company500, which also runs 2 calls, queues 40, so with a
  // load of 42 it is the busiest; the ties among the others at 2 calls are broken by name.
  auto databases = [](int count) {
    std::vector<DatabaseLoad> load;
    for (int i = 0; i < count; ++i) {
      load.push_back({"Provider=SQLite;Data Source=/srv/company" + std::to_string(i) + ".db", i % 3,
                      i == 500 ? 40 : 0});
    }
    return load;
  };
  Metrics metrics;
  ado::PoolStatistics pool;
  const std::string busiest_only =
      metrics.Render(WithDatabases(databases(Metrics::kBusiestDatabases)), pool, {});
  const std::string page = metrics.Render(WithDatabases(databases(1000)), pool, {});
  // The shown databases and one "other" line per family of calls.
  EXPECT_EQ(lines(page), lines(busiest_only) + 2) << page;
  EXPECT_LT(lines(page), 80);

  EXPECT_EQ(
      Sample(page,
             R"(kalvune_calls_queued{database="Provider=SQLite;Data Source=/srv/company500.db"})"),
      40)
      << "the busiest database is shown by name";
  // Of the 1,000 databases (0, 1, 2 calls in turn), the ten shown run 2 calls each (and one of
  // them holds the queue above); the others run the rest.
  double shown = 0;
  // Databases that are not shown are absent from the page, so Sample returns -1 for them and they
  // are skipped.
  for (int i = 0; i < 1000; ++i) {
    const double running = Sample(
        page, R"(kalvune_calls_in_flight{database="Provider=SQLite;Data Source=/srv/company)" +
                  std::to_string(i) + R"(.db"})");
    if (running >= 0) shown += running;
  }
  double all = 0;
  // The thousand databases run 999 calls in all (333 cycles of 0+1+2, plus 0 for database 999).
  // The ten shown run 20 of them, leaving 979 for "other".
  for (int i = 0; i < 1000; ++i) all += i % 3;
  EXPECT_EQ(Sample(page, R"(kalvune_calls_in_flight{database="other"})"), all - shown);
  // The only queue belongs to a database that is shown, so nothing queued is left for "other".
  EXPECT_EQ(Sample(page, R"(kalvune_calls_queued{database="other"})"), 0);
}

TEST(MetricsTest, MadeUpClassNamesCannotGrowThePageWithoutEnd) {
  Metrics metrics;
  // The first kMaxSeries classes each get a series of their own, and the remaining 50 are counted
  // under "other".
  for (std::size_t i = 0; i < Metrics::kMaxSeries + 50; ++i) {
    metrics.Record({"Made.Up" + std::to_string(i), "M", "not_found", 1ms, std::nullopt});
  }
  const std::string page = RenderWithoutLoad(metrics);
  EXPECT_EQ(
      Sample(page, R"(kalvune_requests_total{class="other",method="other",outcome="not_found"})"),
      50)
      << page.substr(0, 400);
  // Made.Up1001 is one of the folded classes, so its name must appear nowhere on the page.
  EXPECT_EQ(page.find("Made.Up" + std::to_string(Metrics::kMaxSeries + 1)), std::string::npos);
}

TEST(MetricsTest, EveryFamilyIsAnnouncedOnceBeforeItsSamples) {
  Metrics metrics;
  metrics.Record({"C", "M", "ok", 1ms, 5});
  // The real pool and the real process readings are used so that every family, gauges included,
  // carries a value.
  const std::string page =
      metrics.Render(WithDatabases({{"db", 0, 0}}), ado::SessionPool::Instance().statistics(),
                     ReadProcessGauges());
  std::istringstream lines(page);
  std::set<std::string> announced;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# TYPE ", 0) == 0) {
      // The family name sits between "# TYPE " (seven characters) and the next space.
      std::string name = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_TRUE(announced.insert(name).second) << "announced twice: " << name;
      continue;
    }
    if (line.rfind("# HELP ", 0) == 0) continue;
    // A sample's name ends at its label brace or, when it has no labels, at the space before its
    // value.
    std::string name = line.substr(0, line.find_first_of("{ "));
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      // A histogram's _bucket, _sum and _count samples belong to the family without the suffix,
      // but only when that family was announced.
      const std::string family = name.substr(0, name.size() - std::string(suffix).size());
      if (name.ends_with(suffix) && announced.count(family)) name = family;
    }
    EXPECT_TRUE(announced.count(name)) << "a sample before its family: " << line;
  }
}

TEST(MetricsTest, ProcessGaugesComeFromProcSelf) {
  const ProcessGauges gauges = ReadProcessGauges();
  ASSERT_TRUE(gauges.resident_bytes && gauges.virtual_bytes && gauges.open_fds && gauges.max_fds);
  // The resident size must be above 1 MiB, which also shows that the kilobytes were multiplied
  // into bytes.
  EXPECT_GT(*gauges.resident_bytes, 1 << 20);
  EXPECT_GE(*gauges.virtual_bytes, *gauges.resident_bytes);
  // Standard input, output and error at least; opening one more file shows.
  EXPECT_GE(*gauges.open_fds, 3);
  FILE* extra = std::fopen("/proc/self/status", "r");
  ASSERT_NE(extra, nullptr);
  // Both readings are taken the same way, so any descriptors ReadProcessGauges holds itself cancel
  // out, leaving only the one that fopen added.
  EXPECT_EQ(*ReadProcessGauges().open_fds, *gauges.open_fds + 1);
  std::fclose(extra);
  EXPECT_GE(*gauges.max_fds, *gauges.open_fds);
}

}  // namespace
}  // namespace kalvune::host
