/*
 * Holds the process's statement ceiling as one atomic millisecond count and turns a command's
 * timeout into the limit a statement runs under.
 */
#include "platform/ado/statement_ceiling.h"

#include <atomic>
#include <cstdint>

#include "platform/ado/options.h"

namespace kalvune::ado {

namespace {

std::atomic<std::int64_t> ceiling_ms{Options().statement_ceiling.count()};

}  // namespace

void SetStatementCeiling(std::chrono::milliseconds ceiling) {
  ceiling_ms.store(ceiling.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds StatementCeiling() {
  return std::chrono::milliseconds(ceiling_ms.load(std::memory_order_relaxed));
}

std::chrono::milliseconds StatementLimit(std::int32_t timeout_seconds) {
  // Only a positive timeout is kept: 5 gives 5000 ms, while 0 or a negative value gives the
  // ceiling.
  if (timeout_seconds > 0) return std::chrono::seconds(timeout_seconds);
  return StatementCeiling();
}

}  // namespace kalvune::ado
