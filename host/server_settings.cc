#include "host/server_settings.h"

#include <algorithm>

namespace kalvune::host {

ServerSettings ServerSettings::Resolved(unsigned cores, long open_files) const {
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
  if (pool_total > 0) {
    resolved.pool_total = pool_total;
  } else {
    // Descriptors beside the connections and the sessions: the listening socket, the event
    // loops, the log, a statement journal, the readiness checks.
    constexpr long kOtherDescriptors = 64;
    constexpr long kMostSessions = 2048;
    const long descriptors = open_files - resolved.max_connections - kOtherDescriptors;
    resolved.pool_total =
        static_cast<int>(std::max(4L * resolved.threads, std::min(descriptors, kMostSessions)));
  }
  return resolved;
}

ado::Options ServerSettings::DataAccessOptions() const {
  ado::Options options;
  options.statement_ceiling = statement_timeout;
  options.result_ceiling = static_cast<std::int64_t>(max_answer_bytes);
  options.sessions_per_database = pool_per_database;
  options.sessions_total = pool_total;
  options.idle_timeout = pool_idle_timeout;
  return options;
}

}  // namespace kalvune::host
