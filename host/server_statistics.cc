/*
 * Counts connections and requests with atomics, taking the mutex only for the status map and for
 * the shutdown wait. Each RequestStarted needs a matching RequestFinished, or the in-flight count
 * never reaches zero.
 */
#include "host/server_statistics.h"

namespace kalvune::host {

void ServerCounters::RequestFinished() {
  // Only a stopping server waits: the common path is one atomic decrement.
  if (--requests_in_flight_ == 0 && awaited_) {
    // Notifying under the lock means a waiter that has just seen a nonzero count is already asleep
    // and cannot miss this wake-up.
    const std::lock_guard lock(mutex_);
    no_requests_.notify_all();
  }
}

bool ServerCounters::WaitUntilNoRequests(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  awaited_ = true;
  // Returns the predicate at the deadline, so false means requests were still running.
  return no_requests_.wait_until(lock, deadline, [this] { return requests_in_flight_ == 0; });
}

void ServerCounters::RequestAnswered(int status, bool handled) {
  if (handled) ++requests_handled_;
  const std::lock_guard lock(mutex_);
  ++requests_by_status_[status];
}

ServerStatistics ServerCounters::Snapshot() const {
  ServerStatistics statistics;
  statistics.connections_open = connections_open_;
  statistics.requests_in_flight = requests_in_flight_;
  statistics.connections_refused = connections_refused_;
  statistics.requests_handled = requests_handled_;
  const std::lock_guard lock(mutex_);
  statistics.requests_by_status = requests_by_status_;
  return statistics;
}

}  // namespace kalvune::host
