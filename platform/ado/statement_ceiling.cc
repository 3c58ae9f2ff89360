#include "platform/ado/statement_ceiling.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace kalvune::ado {

namespace {

std::atomic<std::int64_t> ceiling_ms{30000};

}  // namespace

void SetStatementCeiling(std::chrono::milliseconds ceiling) {
  ceiling_ms.store(std::max<std::int64_t>(ceiling.count(), 1), std::memory_order_relaxed);
}

std::chrono::milliseconds StatementCeiling() {
  return std::chrono::milliseconds(ceiling_ms.load(std::memory_order_relaxed));
}

std::chrono::milliseconds StatementLimit(std::int32_t timeout_seconds) {
  if (timeout_seconds > 0) return std::chrono::seconds(timeout_seconds);
  return StatementCeiling();
}

}  // namespace kalvune::ado
