#include "platform/ado/options.h"

#include "platform/ado/result_ceiling.h"
#include "platform/ado/session_pool.h"
#include "platform/ado/statement_ceiling.h"

namespace kalvune::ado {

void Configure(const Options& options) {
  SetStatementCeiling(options.statement_ceiling);
  SetResultCeiling(options.result_ceiling);
  SessionPool& pool = SessionPool::Instance();
  pool.set_limits(PoolLimits{options.sessions_per_database, options.sessions_total,
                             options.idle_session_memory, options.acquire_timeout});
  pool.set_idle_timeout(options.idle_timeout);
}

}  // namespace kalvune::ado
