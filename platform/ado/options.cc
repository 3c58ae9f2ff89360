/*
 * Holds the process's data access options in one function-local static and keeps them in step with
 * the parts that use them. Configure sanitizes the caller's options, hands them to the statement
 * ceiling, the result ceiling, the session pool and the read forecasts under one mutex, then swaps
 * them in and answers the ones it replaced. ConfiguredOptions reads the same static under the same
 * mutex, so a reader never sees options that are only partly configured.
 */
#include "platform/ado/options.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/ado/read_forecasts.h"
#include "platform/ado/result_ceiling.h"
#include "platform/ado/session_pool.h"
#include "platform/ado/statement_ceiling.h"

namespace kalvune::ado {

namespace {

std::mutex configuring;

Options& Configured() {
  // Built on first use, which C++ makes thread-safe, and sanitized like any options handed to
  // Configure.
  static Options options = SanitizeOptions(Options());
  return options;
}

}  // namespace

Options SanitizeOptions(const Options& options) {
  using std::chrono::milliseconds;
  Options sane = options;
  sane.statement_ceiling = std::max(options.statement_ceiling, milliseconds(1));
  sane.result_ceiling = std::max<std::int64_t>(options.result_ceiling, 64 * 1024);
  sane.sessions_per_database = std::max(options.sessions_per_database, 1);
  sane.sessions_total = std::max(options.sessions_total, 1);
  sane.idle_session_memory = std::max<std::int64_t>(options.idle_session_memory, 1);
  sane.acquire_timeout = std::max(options.acquire_timeout, milliseconds(1));
  sane.idle_timeout = std::max(options.idle_timeout, milliseconds(1));
  // Clamping at 0 keeps the cast to std::size_t in Configure from turning a negative count into a
  // huge length.
  sane.reads_sent_ahead = std::max(options.reads_sent_ahead, 0);
  return sane;
}

Options Configure(const Options& options) {
  const Options sane = SanitizeOptions(options);
  // If Instance() is the pool's first use, it reads ConfiguredOptions(), which takes
  // `configuring`; std::mutex is not recursive, so taking the lock first would deadlock.
  SessionPool& pool = SessionPool::Instance();  // made from ConfiguredOptions(), outside the lock
  const std::lock_guard lock(configuring);
  SetStatementCeiling(sane.statement_ceiling);
  SetResultCeiling(sane.result_ceiling);
  pool.Configure(sane);
  ReadForecasts::Instance().SetLength(static_cast<std::size_t>(sane.reads_sent_ahead));
  // std::exchange stores `sane` and answers the previous options, e.g. for a test to hand back to
  // Configure when it ends.
  return std::exchange(Configured(), sane);
}

Options ConfiguredOptions() {
  const std::lock_guard lock(configuring);
  return Configured();
}

}  // namespace kalvune::ado
