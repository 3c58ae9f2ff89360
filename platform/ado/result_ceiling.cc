/*
 * Keeps the ceiling in one atomic. It starts from the default Options value until SetResultCeiling
 * replaces it.
 */
#include "platform/ado/result_ceiling.h"

#include <atomic>

#include "platform/ado/options.h"

namespace kalvune::ado {

namespace {

std::atomic<std::int64_t> ceiling_bytes{Options().result_ceiling};

}  // namespace

void SetResultCeiling(std::int64_t bytes) { ceiling_bytes.store(bytes, std::memory_order_relaxed); }

std::int64_t ResultCeiling() { return ceiling_bytes.load(std::memory_order_relaxed); }

}  // namespace kalvune::ado
