#include "platform/ado/provider.h"

#include "platform/automation/error.h"

namespace kalvune::ado {

void RaiseProviderError(TextView provider, TextView description) {
  Raise(kalvune::error::kProviderFailure, Text(provider), Text(description));
}

}  // namespace kalvune::ado
