/*
 * Holds one leased session. A move hands over the pool, key, session and broken flag, and leaves
 * the source with neither pool nor session, so only one lease can give that session back. Execute
 * and Properties go through Run, which marks the lease broken when a failing call leaves the
 * session dead.
 */
#include "platform/ado/pool_lease.h"

#include <utility>

#include "platform/ado/session_pool.h"

namespace kalvune::ado {

PoolLease::PoolLease(SessionPool* pool, Text key, std::unique_ptr<Session> session)
    : pool_(pool), key_(std::move(key)), session_(std::move(session)) {}

PoolLease::PoolLease(PoolLease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      key_(std::move(other.key_)),
      session_(std::move(other.session_)),
      broken_(other.broken_) {}

PoolLease& PoolLease::operator=(PoolLease&& other) noexcept {
  if (this != &other) {
    // The session this lease already held is given back first, so it is not dropped when the
    // other's fields overwrite it.
    Release();
    pool_ = std::exchange(other.pool_, nullptr);
    key_ = std::move(other.key_);
    session_ = std::move(other.session_);
    broken_ = other.broken_;
  }
  return *this;
}

PoolLease::~PoolLease() { Release(); }

StatementResult PoolLease::Execute(const StatementRequest& request) {
  return Run([&](Session& session) { return session.Execute(request); });
}

std::vector<std::pair<Text, Variant>> PoolLease::Properties() {
  return Run([](Session& session) { return session.Properties(); });
}

void PoolLease::Release() {
  if (!session_) return;
  if (pool_) {
    pool_->Return(std::move(key_), std::move(session_), broken_);
  } else {
    session_.reset();
  }
}

}  // namespace kalvune::ado
