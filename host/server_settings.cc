#include "host/server_settings.h"

#include <algorithm>

namespace kalvune::host {

ServerSettings ServerSettings::Resolved(unsigned cores, long open_files) const {
  ServerSettings resolved = *this;
  resolved.io_threads = std::max(1, io_threads);
  // A call on a database a network away waits for most of its time, asleep in the kernel, and a
  // worker's stack is reserved, not touched: many workers cost little. Enough for four databases
  // to run as many calls as their pools hold by default, and twice the cores for calls that
  // compute (a call that waits half its time keeps two threads to a core).
  constexpr int kWorkers = 64;
  resolved.workers = workers > 0 ? workers : std::max(kWorkers, 2 * static_cast<int>(cores));
  ado::Options& data = resolved.data_access;
  // What a database can take is what its pool holds; the cores say nothing of it.
  const int pool = data.sessions_per_database > 0 ? data.sessions_per_database
                                                  : ado::Options().sessions_per_database;
  resolved.workers_per_database = workers_per_database > 0
                                      ? std::min(workers_per_database, resolved.workers)
                                      : std::min(pool, std::max(1, resolved.workers / 2));
  resolved.queue_per_database = std::max(0, queue_per_database);
  resolved.calls_per_tenant = std::clamp(calls_per_tenant, 0, resolved.workers);
  resolved.max_connections = std::max(1, max_connections);
  if (data.sessions_per_database <= 0) data.sessions_per_database = resolved.workers_per_database;
  if (data.sessions_total <= 0) {
    // Descriptors beside the connections and the sessions: the listening socket, the event
    // loops, the log, a statement journal, the readiness checks.
    constexpr long kOtherDescriptors = 64;
    constexpr long kMostSessions = 2048;
    const long descriptors = open_files - resolved.max_connections - kOtherDescriptors;
    data.sessions_total =
        static_cast<int>(std::max(4L * resolved.workers, std::min(descriptors, kMostSessions)));
  }
  if (data.result_ceiling <= 0) data.result_ceiling = static_cast<std::int64_t>(max_answer_bytes);
  return resolved;
}

}  // namespace kalvune::host
