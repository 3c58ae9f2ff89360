#include "host/server_statistics.h"

namespace kalvune::host {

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
