/*
 * Counts answered requests and keeps a latency histogram for each method under one mutex, then
 * writes them as a Prometheus text page together with server, pool and process figures. Record
 * finds the latency bucket before it takes the lock. Under the lock it updates the request
 * counter, the method's histogram, the handled-failure count and the tenant totals. Once a map is
 * full, it folds new label sets into "other". Render writes the recorded families while it holds
 * the lock, then writes the gauges it is handed, with the databases cut down by BusiestDatabases.
 * Page builds the text and announces each family with HELP and TYPE before its samples.
 */
#include "host/metrics.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/ado/session_pool.h"

namespace kalvune::host {
namespace {

// A label value with \, " and newline escaped, as the text format wants it.
std::string Escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // A backslash or a quote gets a backslash in front of it, so a"b is written as a\"b and x\y as
    // x\\y.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      // A newline becomes the two characters backslash and n, so a label value never breaks the
      // sample across lines.
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Number(double value) {
  char buffer[32];
  // to_chars writes the shortest text that reads back as the same double, so the bound 10 appears
  // as "10" and 0.0025 as "0.0025". The tests match these exact forms in the le labels.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// Writes the text format, one family at a time.
class Page {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    // Writes the HELP line and then the TYPE line; every family is announced this way before its
    // first sample.
    out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  }
  // `labels` alternate name and value.
  void Sample(std::string_view name, std::initializer_list<std::string_view> labels,
              std::string_view value) {
    out_ << name;
    // With no labels, only the bare name is written, with no braces, as the gauges need.
    if (labels.size() != 0) {
      out_ << '{';
      // The first pair gets no separator and each later pair gets a comma. For example,
      // {"tenant","a","outcome","ok"} gives {tenant="a",outcome="ok"}.
      const char* separator = "";
      for (auto it = labels.begin(); it != labels.end(); it += 2) {
        out_ << separator << *it << "=\"" << Escaped(*(it + 1)) << '"';
        separator = ",";
      }
      out_ << '}';
    }
    out_ << ' ' << value << '\n';
  }
  void Sample(std::string_view name, std::initializer_list<std::string_view> labels,
              std::int64_t value) {
    // Integer samples are formatted with to_string, so counts never show a decimal point or an
    // exponent.
    Sample(name, labels, std::to_string(value));
  }
  // A family of one sample, written only when the value is known.
  void Gauge(std::string_view name, std::string_view help, std::optional<std::int64_t> value) {
    Single(name, "gauge", help, value);
  }
  void Counter(std::string_view name, std::string_view help, std::optional<std::int64_t> value) {
    Single(name, "counter", help, value);
  }
  std::string str() const { return out_.str(); }

 private:
  void Single(std::string_view name, std::string_view type, std::string_view help,
              std::optional<std::int64_t> value) {
    // A missing value drops the whole family, HELP and TYPE included, so no family is announced
    // without a sample.
    if (!value) return;
    Family(name, type, help);
    Sample(name, {}, *value);
  }

  std::ostringstream out_;
};

std::optional<std::int64_t> StatusKilobytes(const std::string& status, std::string_view field) {
  // Only the first occurrence of the field is read; the field names passed in include the colon.
  std::size_t at = status.find(field);
  if (at == std::string::npos) return std::nullopt;
  std::istringstream line(status.substr(at + field.size()));
  std::int64_t kilobytes = 0;
  // If no integer follows the field, the value is reported as unknown instead of zero.
  if (!(line >> kilobytes)) return std::nullopt;
  // /proc gives these sizes in kilobytes. For example, "VmRSS:   1234 kB" yields 1234 * 1024 =
  // 1263616 bytes.
  return kilobytes * 1024;
}

// The kBusiestDatabases databases with the most calls running or waiting, by name, and the rest
// together as "other".
std::vector<DatabaseLoad> BusiestDatabases(std::vector<DatabaseLoad> databases) {
  // Orders by running plus queued calls, highest first, and breaks ties by name so the order does
  // not depend on the input. For example, a database with 3 running and 7 queued (load 10) comes
  // before one with 2 running and none queued.
  const auto busier = [](const DatabaseLoad& a, const DatabaseLoad& b) {
    const int load_a = a.running + a.queued, load_b = b.running + b.queued;
    return load_a != load_b ? load_a > load_b : a.database < b.database;
  };
  // With at most kBusiestDatabases databases, all are shown in order and no "other" row is added.
  // A page with exactly ten databases therefore has one line fewer per family than a page with
  // more.
  if (databases.size() <= Metrics::kBusiestDatabases) {
    std::sort(databases.begin(), databases.end(), busier);
    return databases;
  }
  const auto shown = databases.begin() + Metrics::kBusiestDatabases;
  // Only the first kBusiestDatabases positions are put in order; the rest are left in any order
  // because they are only summed.
  std::partial_sort(databases.begin(), shown, databases.end(), busier);
  DatabaseLoad other{"other", 0, 0};
  // Everything past the shown databases is added into the single "other" row before those entries
  // are erased.
  for (auto rest = shown; rest != databases.end(); ++rest) {
    other.running += rest->running;
    other.queued += rest->queued;
  }
  databases.erase(shown, databases.end());
  databases.push_back(std::move(other));
  return databases;
}

}  // namespace

ProcessGauges ReadProcessGauges() {
  // Every field the reads below cannot fill stays empty, and Render then leaves out that gauge.
  ProcessGauges gauges;
  std::ifstream status_file("/proc/self/status");
  std::stringstream status;
  // The whole status file is copied into a string. If the file cannot be opened, the string is
  // empty and both memory fields stay unknown.
  status << status_file.rdbuf();
  gauges.resident_bytes = StatusKilobytes(status.str(), "VmRSS:");
  gauges.virtual_bytes = StatusKilobytes(status.str(), "VmSize:");

  // If the descriptor folder cannot be opened, open_fds stays unknown instead of zero.
  if (DIR* fds = opendir("/proc/self/fd")) {
    std::int64_t count = 0;
    while (const dirent* entry = readdir(fds)) {
      // Skips the "." and ".." entries; every other entry is one open descriptor.
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(fds);
    gauges.open_fds = count - 1;  // not the descriptor that reads the folder
  }

  std::ifstream limits("/proc/self/limits");
  for (std::string line; std::getline(limits, line);) {
    // rfind with position 0 only tests whether the line begins with the title.
    if (line.rfind("Max open files", 0) != 0) continue;
    // The first number after the title is the soft limit. For example, "Max open files  1024  4096
    // files" gives 1024. If the value is not a number, the extraction fails and max_fds stays
    // unknown.
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::int64_t soft = 0;
    if (fields >> soft) gauges.max_fds = soft;
  }
  return gauges;
}

const std::vector<double>& Metrics::LatencyBuckets() {
  // The bounds must stay ascending, because Record finds a bucket with lower_bound. The static
  // local is built once, on first use.
  static const std::vector<double> buckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                              0.25,  0.5,    1,     2.5,  5,     10};
  return buckets;
}

void Metrics::Record(const RequestSample& sample) {
  const double seconds = std::chrono::duration<double>(sample.latency).count();
  const std::vector<double>& bounds = LatencyBuckets();
  // lower_bound picks the first bound that is not below the latency, so a value equal to a bound
  // counts in that bound's bucket. For example, 0.003 s lands at index 2 (bound 0.005), and 20 s
  // runs past every bound to index 13, the +Inf slot.
  const std::size_t bucket =
      std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin();

  // The bucket is computed before the lock is taken because it touches no shared state; everything
  // below reads or writes the maps.
  std::lock_guard lock(mutex_);
  MethodKey method{sample.class_name, sample.method};
  auto request = requests_.find({method.first, method.second, sample.outcome});
  // A label set that is already present keeps counting under its own names even when the map is
  // full. Only a new set past kMaxSeries is counted as ("other", "other", outcome), so the map can
  // grow past kMaxSeries by one entry per outcome.
  if (request == requests_.end()) {
    if (requests_.size() >= kMaxSeries) method = {"other", "other"};
    // try_emplace either adds a zero count or finds an "other" entry that an earlier overflow
    // already created.
    request = requests_.try_emplace({method.first, method.second, sample.outcome}, 0).first;
  }
  ++request->second;

  // The histogram is keyed by the possibly folded method, not by outcome, so overflowing classes
  // share one "other" histogram too.
  Histogram& histogram = latency_[method];
  // A method's first sample sizes its buckets to one per bound plus the +Inf slot, and Render
  // reads exactly that many.
  if (histogram.buckets.empty()) histogram.buckets.assign(bounds.size() + 1, 0);
  ++histogram.buckets[bucket];
  histogram.sum += seconds;
  ++histogram.count;

  if (sample.handled_number) ++handled_[*sample.handled_number];

  // Requests without a tenant are left out of both tenant families.
  if (!sample.tenant.empty()) {
    std::string tenant = sample.tenant;
    // The tenant is folded the same way as request label sets. tenant_seconds_ is only written
    // with the same (possibly folded) name, so it never has a tenant that tenant_requests_ lacks.
    if (!tenant_requests_.contains({tenant, sample.outcome}) &&
        tenant_requests_.size() >= kMaxSeries) {
      tenant = "other";
    }
    ++tenant_requests_[{tenant, sample.outcome}];
    tenant_seconds_[tenant] += seconds;
  }
}

std::string Metrics::Render(const ServerStatistics& server, const ado::PoolStatistics& pool,
                            const ProcessGauges& process) const {
  Page page;
  {
    // The lock covers only the recorded maps. The gauges below come from the arguments and are
    // written after it is released.
    std::lock_guard lock(mutex_);
    page.Family("kalvune_requests_total", "counter", "Requests answered, by outcome.");
    // std::map iterates in key order, so samples appear in the same order on every render.
    for (const auto& [key, count] : requests_) {
      const auto& [class_name, method, outcome] = key;
      page.Sample("kalvune_requests_total",
                  {"class", class_name, "method", method, "outcome", outcome},
                  static_cast<std::int64_t>(count));
    }

    page.Family("kalvune_tenant_requests_total", "counter",
                "Requests answered, by the tenant whose token they carried and by outcome.");
    for (const auto& [key, count] : tenant_requests_) {
      page.Sample("kalvune_tenant_requests_total", {"tenant", key.first, "outcome", key.second},
                  static_cast<std::int64_t>(count));
    }
    page.Family("kalvune_tenant_request_seconds_total", "counter",
                "Time from arrival to answer of the requests of each tenant, in all.");
    for (const auto& [tenant, seconds] : tenant_seconds_) {
      page.Sample("kalvune_tenant_request_seconds_total", {"tenant", tenant}, Number(seconds));
    }

    page.Family("kalvune_request_duration_seconds", "histogram",
                "Time from a request's arrival to its answer.");
    const std::vector<double>& bounds = LatencyBuckets();
    // Each method's buckets are written as running totals so that each le sample counts everything
    // at or below its bound. For example, per-bucket counts 1,0,2,0,0,1,…,1 are written as
    // 1,1,3,3,3,4,…,5.
    for (const auto& [method, histogram] : latency_) {
      std::uint64_t cumulative = 0;
      // The loop runs one step past the last bound to include the +Inf slot, whose running total
      // equals the method's count.
      for (std::size_t i = 0; i <= bounds.size(); ++i) {
        cumulative += histogram.buckets[i];
        const std::string le = i < bounds.size() ? Number(bounds[i]) : "+Inf";
        page.Sample("kalvune_request_duration_seconds_bucket",
                    {"class", method.first, "method", method.second, "le", le},
                    static_cast<std::int64_t>(cumulative));
      }
      page.Sample("kalvune_request_duration_seconds_sum",
                  {"class", method.first, "method", method.second}, Number(histogram.sum));
      page.Sample("kalvune_request_duration_seconds_count",
                  {"class", method.first, "method", method.second},
                  static_cast<std::int64_t>(histogram.count));
    }

    page.Family("kalvune_handled_failures_total", "counter",
                "Calls whose method handled a failure, by the failure's number.");
    for (const auto& [number, count] : handled_) {
      page.Sample("kalvune_handled_failures_total", {"number", std::to_string(number)},
                  static_cast<std::int64_t>(count));
    }
  }

  page.Gauge("kalvune_connections_open", "Client connections open.", server.connections_open);
  // BusiestDatabases takes its vector by value, so it sorts and trims a copy and the server's
  // statistics stay as they were.
  const std::vector<DatabaseLoad> databases = BusiestDatabases(server.databases);
  page.Family("kalvune_calls_in_flight", "gauge",
              "Calls running, by database (the busiest; the rest as \"other\").");
  // Both call families iterate the same trimmed list, so the same databases appear in each and in
  // the same order.
  for (const DatabaseLoad& database : databases) {
    page.Sample("kalvune_calls_in_flight", {"database", database.database}, database.running);
  }
  page.Family("kalvune_calls_queued", "gauge",
              "Calls waiting for room, by database (the busiest; the rest as \"other\").");
  for (const DatabaseLoad& database : databases) {
    page.Sample("kalvune_calls_queued", {"database", database.database}, database.queued);
  }

  page.Gauge("kalvune_pool_sessions_open", "Pooled database sessions open, held or idle.",
             pool.open);
  page.Gauge("kalvune_pool_sessions_idle", "Pooled database sessions waiting for a holder.",
             pool.idle);
  // In-use sessions are derived as open minus idle; for example, 4 open and 1 idle give 3.
  page.Gauge("kalvune_pool_sessions_in_use", "Pooled database sessions held by a call.",
             pool.open - pool.idle);
  page.Counter("kalvune_pool_connects_total", "Physical sessions opened.", pool.connects);
  page.Counter("kalvune_pool_reuses_total", "Opens served by a pooled session.", pool.reuses);
  page.Counter("kalvune_pool_discarded_total",
               "Sessions closed because they failed, were dead or idle too long.", pool.discarded);

  // Process gauges that could not be read are left out by Gauge instead of being shown as zero.
  page.Gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
             process.resident_bytes);
  page.Gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.",
             process.virtual_bytes);
  page.Gauge("process_open_fds", "Open file descriptors.", process.open_fds);
  page.Gauge("process_max_fds", "Maximum number of open file descriptors.", process.max_fds);
  return page.str();
}

}  // namespace kalvune::host
