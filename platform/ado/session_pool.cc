#include "platform/ado/session_pool.h"

#include <utility>

namespace kalvune::ado {

namespace {

// The pool key: provider, connect string and credentials, each prefixed by its length so that
// no two different tuples can give the same key.
Text PoolKey(const Provider& provider, TextView connect_string, TextView user, TextView password) {
  Text key;
  for (TextView part : {TextView(provider.name()), connect_string, user, password}) {
    key += DecimalText(static_cast<std::int64_t>(part.size()));
    key += u':';
    key += part;
  }
  return key;
}

}  // namespace

PooledSession::PooledSession(PooledSession&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      key_(std::move(other.key_)),
      session_(std::move(other.session_)),
      broken_(other.broken_) {}

PooledSession& PooledSession::operator=(PooledSession&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::exchange(other.pool_, nullptr);
    key_ = std::move(other.key_);
    session_ = std::move(other.session_);
    broken_ = other.broken_;
  }
  return *this;
}

PooledSession::~PooledSession() { Release(); }

void PooledSession::Release() {
  if (!session_) return;
  if (pool_) {
    pool_->Return(std::move(key_), std::move(session_), broken_);
  } else {
    session_.reset();
  }
}

SessionPool& SessionPool::Instance() {
  // Never destroyed: sessions may be let go by static objects during exit.
  static SessionPool* pool = new SessionPool;
  return *pool;
}

SessionPool::~SessionPool() { Clear(); }

PooledSession SessionPool::Acquire(Provider& provider, TextView connect_string, TextView user,
                                   TextView password) {
  Text key = PoolKey(provider, connect_string, user, password);
  std::vector<std::unique_ptr<Session>> closing;  // closed outside the lock
  while (true) {
    std::unique_ptr<Session> candidate;
    {
      std::lock_guard lock(mutex_);
      if (!enabled_) break;
      DropExpiredLocked(std::chrono::steady_clock::now(), closing);
      auto it = idle_.find(key);
      if (it == idle_.end() || it->second.empty()) break;
      // Most recently used first: it is the likeliest to be alive and warm.
      candidate = std::move(it->second.back().session);
      it->second.pop_back();
      --statistics_.idle;
    }
    if (candidate->Alive()) {
      std::lock_guard lock(mutex_);
      ++statistics_.reuses;
      return PooledSession(this, std::move(key), std::move(candidate));
    }
    std::lock_guard lock(mutex_);
    ++statistics_.discarded;
    closing.push_back(std::move(candidate));
  }
  closing.clear();
  std::unique_ptr<Session> session = provider.Connect(connect_string, user, password);
  std::lock_guard lock(mutex_);
  ++statistics_.connects;
  return PooledSession(this, std::move(key), std::move(session));
}

void SessionPool::Return(Text key, std::unique_ptr<Session> session, bool broken) {
  if (!broken) {
    try {
      session->Reset();
    } catch (...) {
      broken = true;
    }
  }
  std::vector<std::unique_ptr<Session>> closing;
  {
    std::lock_guard lock(mutex_);
    if (broken || !enabled_) {
      if (broken) ++statistics_.discarded;
      closing.push_back(std::move(session));
    } else {
      const auto now = std::chrono::steady_clock::now();
      idle_[std::move(key)].push_back(Idle{std::move(session), now});
      ++statistics_.idle;
      DropExpiredLocked(now, closing);
    }
  }
}

void SessionPool::DropExpiredLocked(std::chrono::steady_clock::time_point now,
                                    std::vector<std::unique_ptr<Session>>& closing) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    std::list<Idle>& sessions = it->second;
    // Oldest first: stop at the first session that may still wait.
    while (!sessions.empty() && now - sessions.front().since >= idle_timeout_) {
      closing.push_back(std::move(sessions.front().session));
      sessions.pop_front();
      --statistics_.idle;
      ++statistics_.discarded;
    }
    it = sessions.empty() ? idle_.erase(it) : std::next(it);
  }
}

void SessionPool::set_enabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  if (!enabled) Clear();
}

bool SessionPool::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void SessionPool::set_idle_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  idle_timeout_ = timeout;
}

void SessionPool::Clear() {
  std::unordered_map<Text, std::list<Idle>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
    statistics_.idle = 0;
  }
}

PoolStatistics SessionPool::statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

}  // namespace kalvune::ado
