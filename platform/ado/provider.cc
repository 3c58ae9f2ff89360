#include "platform/ado/provider.h"

#include "platform/ado/session_pool.h"
#include "platform/ado/snapshot_scope.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

void RaiseProviderError(TextView provider, TextView description) {
  Raise(kalvune::error::kProviderFailure, Text(provider), Text(description));
}

PooledSession Provider::Open(TextView connect_string, TextView user, TextView password) {
  if (SnapshotScope* scope = SnapshotScope::Current()) {
    return scope->Borrow(*this, connect_string, user, password);
  }
  return SessionPool::Instance().Acquire(*this, connect_string, user, password);
}

}  // namespace kalvune::ado
