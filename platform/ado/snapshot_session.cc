/*
 * Sends each statement through the lease, inside the read snapshot until End and straight to the
 * session after it.
 */
#include "platform/ado/snapshot_session.h"

namespace kalvune::ado {

StatementResult SnapshotSession::Execute(const StatementRequest& request) {
  return lease_.Run([&](Session& session) {
    return ended_ ? session.Execute(request) : snapshot_.Execute(session, request);
  });
}

std::vector<std::pair<Text, Variant>> SnapshotSession::Properties() { return lease_.Properties(); }

void SnapshotSession::End() {
  // A second End does nothing, because exchange returns the earlier true.
  if (std::exchange(ended_, true)) return;
  lease_.Run([&](Session& session) { snapshot_.End(session); });
}

}  // namespace kalvune::ado
