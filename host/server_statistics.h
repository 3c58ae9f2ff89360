// What the HTTP host is doing, for the metrics page and the tests: connections open, calls running
// and waiting per database, and requests answered by outcome. Counting is cheap (an atomic or a
// short lock per request) and a snapshot copies a few numbers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "host/bulkheads.h"

namespace kalvune::host {

struct ServerStatistics {
  std::int64_t connections_open = 0;
  std::int64_t requests_in_flight = 0;    // read whole, not yet answered
  std::uint64_t connections_refused = 0;  // over the cap on open connections
  // The databases with calls running or waiting, named by their connect strings with secrets
  // masked ("" for calls that name none).
  std::vector<DatabaseLoad> databases;
  std::map<int, std::uint64_t> requests_by_status;
  std::uint64_t requests_handled = 0;  // answered 200 after the method handled a failure
};

class ServerCounters {
 public:
  void ConnectionOpened() { ++connections_open_; }
  void ConnectionClosed() { --connections_open_; }
  void ConnectionRefused() { ++connections_refused_; }
  std::int64_t connections_open() const { return connections_open_; }
  void RequestStarted() { ++requests_in_flight_; }
  void RequestFinished();
  void RequestAnswered(int status, bool handled);

  // Waits until no request is in flight or `deadline` has passed; true when none is.
  bool WaitUntilNoRequests(std::chrono::steady_clock::time_point deadline);

  // The counts; the databases are left for the caller, who knows them.
  ServerStatistics Snapshot() const;

 private:
  std::atomic<std::int64_t> connections_open_{0};
  std::atomic<std::uint64_t> connections_refused_{0};
  std::atomic<std::int64_t> requests_in_flight_{0};
  std::atomic<std::uint64_t> requests_handled_{0};
  std::atomic<bool> awaited_{false};  // someone waits for the requests in flight to end
  mutable std::mutex mutex_;
  std::condition_variable no_requests_;
  std::map<int, std::uint64_t> requests_by_status_;
};

}  // namespace kalvune::host
