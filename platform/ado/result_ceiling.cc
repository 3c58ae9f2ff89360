#include "platform/ado/result_ceiling.h"

#include <algorithm>
#include <atomic>

namespace kalvune::ado {

namespace {

std::atomic<std::int64_t> ceiling_bytes{std::int64_t{1} << 30};

}  // namespace

void SetResultCeiling(std::int64_t bytes) {
  ceiling_bytes.store(std::max<std::int64_t>(bytes, 64 * 1024), std::memory_order_relaxed);
}

std::int64_t ResultCeiling() { return ceiling_bytes.load(std::memory_order_relaxed); }

}  // namespace kalvune::ado
