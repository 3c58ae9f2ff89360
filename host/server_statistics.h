// What the HTTP host is doing, for a metrics endpoint: connections open, calls running and
// waiting per database, and requests answered by outcome. Counting is cheap (an atomic or a short
// lock per request) and a snapshot copies a few numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kalvune::host {

struct ServerStatistics {
  struct Database {
    std::string name;  // the connect string, its secrets masked; empty for calls without one
    int running = 0;
    int queued = 0;
  };
  std::int64_t connections_open = 0;
  std::int64_t requests_in_flight = 0;    // read whole, not yet answered
  std::uint64_t connections_refused = 0;  // over the cap on open connections
  std::vector<Database> databases;        // those with calls running or waiting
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
  void RequestFinished() { --requests_in_flight_; }
  std::int64_t requests_in_flight() const { return requests_in_flight_; }
  void RequestAnswered(int status, bool handled);

  // The counts; the databases are left for the caller, who knows them.
  ServerStatistics Snapshot() const;

 private:
  std::atomic<std::int64_t> connections_open_{0};
  std::atomic<std::uint64_t> connections_refused_{0};
  std::atomic<std::int64_t> requests_in_flight_{0};
  std::atomic<std::uint64_t> requests_handled_{0};
  mutable std::mutex mutex_;
  std::map<int, std::uint64_t> requests_by_status_;
};

}  // namespace kalvune::host
