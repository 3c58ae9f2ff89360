// ReadSnapshot: the one rule by which a call's statements share one state of a database.
//
// The session of a snapshot scope (snapshot_session.h) runs its statements through this rule,
// whatever its provider:
//
// - A statement that only reads (Session::OnlyReads) runs inside a read transaction, begun
//   before the first such statement (Session::BeginRead): every read of the call sees one state.
// - A statement that writes ends the read transaction first (Session::Commit) and runs in
//   autocommit, committed at once and seen by others at once; the next read begins a new
//   transaction, which sees the write.
// - A read that failed only because it ran inside the read transaction
//   (Session::RetryOutsideSnapshot: a SELECT of a function that writes, refused by PostgreSQL's
//   READ ONLY transaction; a plan that a schema change made stale) ends the transaction and runs
//   again in autocommit.
// - Any other failure inside the read transaction ends it: the database may have aborted it, and
//   the statements after the failure run as they would in autocommit, in a fresh snapshot begun
//   by the next read. No savepoint is set per statement.
//
// The reads of each transaction are forecast for a session that can send them ahead
// (read_forecaster.h): that changes when a read reaches the database, never what it answers.
#pragma once

#include <utility>

#include "platform/ado/provider.h"
#include "platform/ado/read_forecaster.h"

namespace kalvune::ado {

// The rule's state for one session: whether its read transaction is open. Every call is given
// that one session.
class ReadSnapshot {
 public:
  // `call`: names the call and the database whose reads are forecast (ReadForecaster).
  explicit ReadSnapshot(Text call) : forecaster_(std::move(call)) {}

  StatementResult Execute(Session& session, const StatementRequest& request);

  // Ends the read transaction, if one is open. Raises when the commit fails.
  void End(Session& session);

 private:
  // Ends the transaction after a failure inside it; a commit that fails as well leaves the
  // first failure to be reported (the caller rethrows it), and the session to the pool's check.
  void EndAfterFailure(Session& session) noexcept;
  void End(Session& session, bool failed);

  ReadForecaster forecaster_;
  bool open_ = false;
};

}  // namespace kalvune::ado
