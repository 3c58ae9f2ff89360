#include "platform/ado/pooled_session.h"

#include <utility>

#include "platform/ado/provider_wrapper.h"
#include "platform/ado/session_pool.h"

namespace kalvune::ado {

PooledSession::PooledSession(SessionPool* pool, Text key, std::unique_ptr<Session> session)
    : pool_(pool), key_(std::move(key)), owned_(std::move(session)), base_(owned_.get()) {}

PooledSession::PooledSession(PooledSession&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      key_(std::move(other.key_)),
      owned_(std::move(other.owned_)),
      lender_(std::move(other.lender_)),
      base_(std::exchange(other.base_, nullptr)),
      wrappers_(std::move(other.wrappers_)),
      generation_(other.generation_),
      broken_(other.broken_) {}

PooledSession& PooledSession::operator=(PooledSession&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::exchange(other.pool_, nullptr);
    key_ = std::move(other.key_);
    owned_ = std::move(other.owned_);
    lender_ = std::move(other.lender_);
    base_ = std::exchange(other.base_, nullptr);
    wrappers_ = std::move(other.wrappers_);
    generation_ = other.generation_;
    broken_ = other.broken_;
  }
  return *this;
}

PooledSession::~PooledSession() { Release(); }

PooledSession PooledSession::Borrow(std::shared_ptr<PooledSession> lender) {
  PooledSession hold;
  hold.base_ = lender->base_;
  hold.lender_ = std::move(lender);
  return hold;
}

Session& PooledSession::operator*() const {
  if (generation_ != wrapping::generation.load(std::memory_order_relaxed)) {
    wrappers_.clear();
    wrappers_ = wrapping::WrapSession(*base_, generation_);
  }
  return wrappers_.empty() ? *base_ : *wrappers_.back();
}

void PooledSession::MarkBroken() {
  broken_ = true;
  if (lender_) lender_->MarkBroken();
}

void PooledSession::Release() {
  while (!wrappers_.empty()) wrappers_.pop_back();  // outermost first
  base_ = nullptr;
  lender_.reset();
  if (!owned_) return;
  if (pool_) {
    pool_->Return(std::move(key_), std::move(owned_), broken_);
  } else {
    owned_.reset();
  }
}

}  // namespace kalvune::ado
