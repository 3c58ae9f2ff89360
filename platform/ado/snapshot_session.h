// SnapshotSession: a snapshot scope's session of one database (snapshot_scope.h), shared by
// every connection of the call that opens that database.
//
// Until the scope ends the snapshot, its statements follow the read snapshot's rule
// (read_snapshot.h); a connection or cursor that outlives the call keeps the session after that,
// and its statements run in autocommit. The session goes back to the pool when its last holder
// lets go of it.
#pragma once

#include <utility>
#include <vector>

#include "platform/ado/pool_lease.h"
#include "platform/ado/read_snapshot.h"
#include "platform/ado/session_hold.h"

namespace kalvune::ado {

class SnapshotSession final : public SessionHold {
 public:
  // `call`: names the call and the database, for the forecast of its reads (read_forecaster.h).
  SnapshotSession(PoolLease lease, Text call)
      : lease_(std::move(lease)), snapshot_(std::move(call)) {}

  StatementResult Execute(const StatementRequest& request) override;
  // Asked inside the read transaction when one is open: the properties begin none.
  std::vector<std::pair<Text, Variant>> Properties() override;

  // Ends the snapshot: commits its read transaction, raising when that fails. The statements
  // after it run in autocommit.
  void End();
  // Keeps the session from the pool: it is closed when the last holder lets go.
  void MarkBroken() { lease_.MarkBroken(); }

 private:
  PoolLease lease_;
  ReadSnapshot snapshot_;
  bool ended_ = false;
};

}  // namespace kalvune::ado
