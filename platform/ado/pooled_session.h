// PooledSession: one connection's hold on a physical session.
//
// The session comes from the pool (session_pool.h), which gets it back when the hold is let go,
// or is borrowed from a snapshot scope (snapshot_scope.h), which keeps it for the rest of the
// call and runs its statements through the call's read snapshot (read_snapshot.h).
#pragma once

#include <memory>

#include "platform/ado/provider.h"
#include "platform/ado/read_snapshot.h"

namespace kalvune::ado {

class SessionPool;

class PooledSession {
 public:
  PooledSession() = default;
  PooledSession(PooledSession&& other) noexcept;
  PooledSession& operator=(PooledSession&& other) noexcept;
  ~PooledSession();

  // A hold on the session of `lender` that leaves it to the lender when let go. Its statements
  // run as the lender's do; marking it broken marks the lender.
  static PooledSession Borrow(std::shared_ptr<PooledSession> lender);

  Session& operator*() const { return *session_; }
  Session* operator->() const { return session_; }
  explicit operator bool() const { return session_ != nullptr; }

  // Runs a statement, inside the read snapshot while the session keeps one. A failure that left
  // the session unable to serve marks it broken.
  StatementResult Execute(const StatementRequest& request);

  // From now on the session's statements follow the read snapshot's rule, until EndSnapshot
  // ends its transaction (raising when that fails).
  void BeginSnapshot();
  void EndSnapshot();

  // Marks the session as failed: it is closed instead of pooled when let go.
  void MarkBroken();
  // Gives the session back now: to its pool (closed when broken), or to its lender.
  void Release();

 private:
  friend class SessionPool;
  PooledSession(SessionPool* pool, Text key, std::unique_ptr<Session> session);

  SessionPool* pool_ = nullptr;
  Text key_;
  std::unique_ptr<Session> owned_;
  std::shared_ptr<PooledSession> lender_;
  Session* session_ = nullptr;
  std::unique_ptr<ReadSnapshot> snapshot_;
  bool broken_ = false;
};

}  // namespace kalvune::ado
