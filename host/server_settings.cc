#include "host/server_settings.h"

#include <algorithm>

namespace kalvune::host {

ServerSettings ServerSettings::Resolved(unsigned cores) const {
  ServerSettings resolved = *this;
  resolved.io_threads = std::max(1, io_threads);
  // Calls block on their databases as often as they compute, so twice the cores keep them busy.
  resolved.threads = threads > 0 ? threads : std::max(4, 2 * static_cast<int>(cores));
  resolved.workers_per_database = workers_per_database > 0
                                      ? std::min(workers_per_database, resolved.threads)
                                      : std::max(1, resolved.threads / 2);
  resolved.queue_per_database = std::max(0, queue_per_database);
  resolved.max_connections = std::max(1, max_connections);
  resolved.pool_per_database =
      pool_per_database > 0 ? pool_per_database : resolved.workers_per_database;
  resolved.pool_total = pool_total > 0 ? pool_total : 4 * resolved.threads;
  return resolved;
}

ado::Options ServerSettings::DataAccessOptions() const {
  ado::Options options;
  options.statement_ceiling = statement_timeout;
  options.sessions_per_database = pool_per_database;
  options.sessions_total = pool_total;
  options.idle_timeout = pool_idle_timeout;
  return options;
}

}  // namespace kalvune::host
