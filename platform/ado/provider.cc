/*
 * Helpers shared by providers: a distinct serial number for each Provider object, the error raised
 * for provider failures, copying and matching of expected reads, and the rules for integer values
 * and a parameter's effective type.
 */
#include "platform/ado/provider.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "platform/automation/error.h"

namespace kalvune::ado {

namespace {

// Starts at 1, and each new Provider takes the next number.
std::atomic<std::uint64_t> next_serial{1};

}  // namespace

// Relaxed order is enough, because the atomic fetch_add alone makes each number distinct.
Provider::Provider() : serial_(next_serial.fetch_add(1, std::memory_order_relaxed)) {}

void RaiseProviderError(TextView provider, TextView description) {
  Raise(kalvune::error::kProviderFailure, Text(provider), Text(description));
}

ExpectedRead ExpectedRead::Of(const StatementRequest& request) {
  // The request's span points into its caller's storage, so the parameters are copied into the
  // vector.
  return {request.text,
          {request.parameters.begin(), request.parameters.end()},
          request.timeout_seconds};
}

bool ExpectedRead::Matches(const StatementRequest& request) const {
  const auto same = [](const BoundParameter& a, const BoundParameter& b) {
    return a.type == b.type && a.direction == b.direction && a.size == b.size && a.value == b.value;
  };
  // The four-iterator std::equal also requires the same number of parameters. A stored procedure
  // request never matches.
  return request.type == adCmdText && request.timeout_seconds == timeout_seconds &&
         request.text == text &&
         std::equal(parameters.begin(), parameters.end(), request.parameters.begin(),
                    request.parameters.end(), same);
}

Variant IntegerValue(std::int64_t value) {
  // 2147483647 stays Long; 2147483648 becomes Double.
  if (value >= std::numeric_limits<std::int32_t>::min() &&
      value <= std::numeric_limits<std::int32_t>::max()) {
    return Variant(static_cast<std::int32_t>(value));
  }
  return Variant(static_cast<double>(value));
}

DataTypeEnum BoundType(const BoundParameter& parameter) {
  // An explicit type other than adEmpty or adVariant is used as given.
  if (parameter.type != adEmpty && parameter.type != adVariant) return parameter.type;
  switch (parameter.value.type()) {
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kByte:
      return adInteger;
    case VarType::kDouble:
    case VarType::kCurrency:
      return adDouble;
    case VarType::kDate:
      return adDBTimeStamp;
    case VarType::kBool:
      return adBoolean;
    case VarType::kByteArray:
      return adVarBinary;
    default:
      return adVarWChar;
  }
}

}  // namespace kalvune::ado
