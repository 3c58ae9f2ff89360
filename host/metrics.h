// The host's metrics in Prometheus's text exposition format (version 0.0.4): what GET /metrics
// answers.
//
// The server records each request once, when it has answered it (Record); Render writes every
// metric as it stands. The format is written here rather than through prometheus-cpp: the host
// needs counters, gauges and one histogram family, and a page of code writes them without a
// second registry of metric objects to keep in step with the server's own statistics (measured
// against prometheus-cpp in docs/deploy.md).
//
//   kalvune_requests_total{class,method,outcome}             counter
//   kalvune_request_duration_seconds{class,method}           histogram
//   kalvune_handled_failures_total{number}                   counter
//   kalvune_tenant_requests_total{tenant,outcome}            counter
//   kalvune_tenant_request_seconds_total{tenant}             counter (the time of its requests)
//   kalvune_connections_open                                 gauge
//   kalvune_calls_in_flight{database}, kalvune_calls_queued{database}   gauges
//   kalvune_pool_sessions_{open,idle,in_use}                 gauges
//   kalvune_pool_{connects,reuses,discarded}_total           counters
//   process_resident_memory_bytes, process_virtual_memory_bytes,
//   process_open_fds, process_max_fds                        gauges, from /proc/self
//
// The page stays within a fixed number of series whatever the number of databases: the calls of
// the kBusiestDatabases databases with the most calls running or waiting are shown by database
// (a connect string with its secret values masked), those of all others together under
// database="other"; the pool is shown in totals. Request label sets are bounded too: past
// kMaxSeries distinct (class, method, outcome) sets, further ones are counted under class
// "other", so that requests naming made-up classes cannot grow the page without end; past
// kMaxSeries (tenant, outcome) sets, further tenants are counted under tenant "other".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host/server_statistics.h"

namespace kalvune::ado {
struct PoolStatistics;
}

namespace kalvune::host {

// One answered request, as the server records it.
struct RequestSample {
  std::string class_name{};  // the ProgID as the type library spells it; empty for other routes
  std::string method{};      // the method, or the route ("/", "/readyz", ...) for other routes
  std::string outcome{};     // "ok", "handled", "error", "bad_request", "unauthorized", ...
  std::chrono::steady_clock::duration latency{};
  // The number of the failure that the method handled (the envelope's "handled" member).
  std::optional<std::int32_t> handled_number{};
  std::string tenant{};  // the tenant whose token the request carried; empty for none
};

struct ProcessGauges {
  std::optional<std::int64_t> resident_bytes;
  std::optional<std::int64_t> virtual_bytes;
  std::optional<std::int64_t> open_fds;
  std::optional<std::int64_t> max_fds;
};

// The process's memory and descriptors, read from /proc/self.
ProcessGauges ReadProcessGauges();

class Metrics {
 public:
  static constexpr std::size_t kMaxSeries = 1000;
  static constexpr std::size_t kBusiestDatabases = 10;
  // Upper bounds of the latency histogram's buckets, in seconds (+Inf follows).
  static const std::vector<double>& LatencyBuckets();

  void Record(const RequestSample& sample);

  // The whole page, with the server's connections and calls (the databases' names masked) and
  // the pool's totals. The content type to answer with is kContentType.
  std::string Render(const ServerStatistics& server, const ado::PoolStatistics& pool,
                     const ProcessGauges& process) const;
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct Histogram {
    std::vector<std::uint64_t> buckets;  // not cumulative; one per bound, then +Inf
    double sum = 0;
    std::uint64_t count = 0;
  };
  using MethodKey = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> requests_;
  std::map<MethodKey, Histogram> latency_;
  std::map<std::int32_t, std::uint64_t> handled_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> tenant_requests_;
  std::map<std::string, double> tenant_seconds_;
};

}  // namespace kalvune::host
