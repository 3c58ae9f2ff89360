// PoolLease: one physical session leased from the pool (session_pool.h), given back when the
// lease is let go: reset for its next holder, or closed when the lease was marked broken.
//
// As a connection's hold (session_hold.h) its statements run in autocommit, as the session runs
// them. A snapshot session (snapshot_session.h) leases its session by one too, and runs the
// statements of the call's connections on it by the read snapshot's rule.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/ado/provider.h"
#include "platform/ado/session_hold.h"

namespace kalvune::ado {

class SessionPool;

class PoolLease final : public SessionHold {
 public:
  PoolLease(PoolLease&& other) noexcept;
  PoolLease& operator=(PoolLease&& other) noexcept;
  ~PoolLease() override;

  StatementResult Execute(const StatementRequest& request) override;
  std::vector<std::pair<Text, Variant>> Properties() override;

  // Runs `use` on the leased session and answers what it answers. A failure that left the
  // session unable to serve marks the lease broken, and goes on to the caller.
  template <class Use>
  decltype(auto) Run(Use&& use) {
    try {
      return std::forward<Use>(use)(*session_);
    } catch (...) {
      if (!session_->Alive()) MarkBroken();
      throw;
    }
  }

  // Marks the session as failed: it is closed instead of pooled when let go.
  void MarkBroken() { broken_ = true; }
  // Gives the session back now: to its pool (closed when broken), or closes it when it has none.
  void Release();

 private:
  friend class SessionPool;
  PoolLease(SessionPool* pool, Text key, std::unique_ptr<Session> session);

  SessionPool* pool_ = nullptr;
  Text key_;
  std::unique_ptr<Session> session_;
  bool broken_ = false;
};

}  // namespace kalvune::ado
