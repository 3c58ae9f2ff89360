/*
 * Keeps one of two kinds of hold on a session. An owner keeps the session in owned_ and gives it
 * back to the pool on Release, closing it there when broken. A borrower, made by Borrow, only
 * points at the lender's session and forwards Execute and MarkBroken to the lender. Release clears
 * the snapshot, the pointer and the lender before handing back any owned session, so a borrower's
 * release leaves the session with its lender.
 */
#include "platform/ado/pooled_session.h"

#include <utility>

#include "platform/ado/session_pool.h"

namespace kalvune::ado {

PooledSession::PooledSession(SessionPool* pool, Text key, std::unique_ptr<Session> session)
    : pool_(pool), key_(std::move(key)), owned_(std::move(session)), session_(owned_.get()) {}

PooledSession::PooledSession(PooledSession&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      key_(std::move(other.key_)),
      owned_(std::move(other.owned_)),
      lender_(std::move(other.lender_)),
      session_(std::exchange(other.session_, nullptr)),
      snapshot_(std::move(other.snapshot_)),
      broken_(other.broken_) {}

PooledSession& PooledSession::operator=(PooledSession&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::exchange(other.pool_, nullptr);
    key_ = std::move(other.key_);
    owned_ = std::move(other.owned_);
    lender_ = std::move(other.lender_);
    session_ = std::exchange(other.session_, nullptr);
    snapshot_ = std::move(other.snapshot_);
    broken_ = other.broken_;
  }
  return *this;
}

PooledSession::~PooledSession() { Release(); }

PooledSession PooledSession::Borrow(std::shared_ptr<PooledSession> lender) {
  // A borrower has no pool and owns nothing, so its Release only drops the lender reference.
  PooledSession hold;
  hold.session_ = lender->session_;
  hold.lender_ = std::move(lender);
  return hold;
}

StatementResult PooledSession::Execute(const StatementRequest& request) {
  if (lender_) return lender_->Execute(request);
  try {
    return snapshot_ ? snapshot_->Execute(request) : session_->Execute(request);
  } catch (...) {
    // A failure may have taken the link with it; such a session must not reach another holder.
    if (!session_->Alive()) MarkBroken();
    throw;
  }
}

void PooledSession::BeginSnapshot() { snapshot_ = std::make_unique<ReadSnapshot>(*session_); }

void PooledSession::EndSnapshot() {
  // The snapshot is moved out before End runs, so the hold has already left snapshot mode if End
  // raises.
  const std::unique_ptr<ReadSnapshot> ending = std::move(snapshot_);
  if (ending) ending->End();
}

void PooledSession::MarkBroken() {
  broken_ = true;
  if (lender_) lender_->MarkBroken();
}

void PooledSession::Release() {
  snapshot_.reset();
  session_ = nullptr;
  lender_.reset();
  if (!owned_) return;
  if (pool_) {
    pool_->Return(std::move(key_), std::move(owned_), broken_);
  } else {
    owned_.reset();
  }
}

}  // namespace kalvune::ado
