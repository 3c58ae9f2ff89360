// PooledSession: one connection's hold on a physical session.
//
// The session comes from the pool (session_pool.h), which gets it back when the hold is let go,
// or is borrowed from a snapshot scope (snapshot_scope.h), which keeps it for the rest of the
// call. The holder reaches it through the wrappers that tests install (provider_wrapper.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ado/provider.h"

namespace kalvune::ado {

class SessionPool;

class PooledSession {
 public:
  PooledSession() = default;
  PooledSession(PooledSession&& other) noexcept;
  PooledSession& operator=(PooledSession&& other) noexcept;
  ~PooledSession();

  // A hold on the session of `lender` that leaves it to the lender when let go; marking it broken
  // marks the lender.
  static PooledSession Borrow(std::shared_ptr<PooledSession> lender);

  // The session as its holder uses it: through the installed wrappers, if any.
  Session& operator*() const;
  Session* operator->() const { return &**this; }
  explicit operator bool() const { return base_ != nullptr; }
  // The session itself, past every wrapper.
  Session& base() const { return *base_; }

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
  Session* base_ = nullptr;
  // The wrappers around base_ (innermost first) and the wrapping generation they were made for.
  mutable std::vector<std::unique_ptr<Session>> wrappers_;
  mutable std::uint64_t generation_ = 0;
  bool broken_ = false;
};

}  // namespace kalvune::ado
