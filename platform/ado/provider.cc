#include "platform/ado/provider.h"

#include <atomic>

#include "platform/automation/error.h"

namespace kalvune::ado {

namespace {

std::atomic<std::uint64_t> next_serial{1};

}  // namespace

Provider::Provider() : serial_(next_serial.fetch_add(1, std::memory_order_relaxed)) {}

void RaiseProviderError(TextView provider, TextView description) {
  Raise(kalvune::error::kProviderFailure, Text(provider), Text(description));
}

}  // namespace kalvune::ado
