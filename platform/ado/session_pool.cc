#include "platform/ado/session_pool.h"

#include <algorithm>
#include <utility>

namespace kalvune::ado {

namespace {

// The pool key: provider, canonical connect string and credentials, each prefixed by its length
// so that no two different tuples can give the same key.
Text PoolKey(const Provider& provider, TextView canonical, TextView user, TextView password) {
  Text key;
  for (TextView part : {TextView(provider.name()), canonical, user, password}) {
    key += DecimalText(static_cast<std::int64_t>(part.size()));
    key += u':';
    key += part;
  }
  return key;
}

Text Count(std::int64_t value) { return DecimalText(value); }

}  // namespace

SessionPool& SessionPool::Instance() {
  // Never destroyed: sessions may be let go by static objects during exit.
  static SessionPool* pool = new SessionPool;
  return *pool;
}

SessionPool::~SessionPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  timer_wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  Clear();
}

PooledSession SessionPool::Acquire(Provider& provider, TextView connect_string, TextView user,
                                   TextView password) {
  Text canonical = provider.CanonicalConnectString(connect_string);
  Text key = PoolKey(provider, canonical, user, password);
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + limits_.acquire_timeout;
  while (true) {
    Closing closing;  // closed outside the lock
    auto idle = idle_.find(key);
    if (idle != idle_.end() && !idle->second.empty()) {
      // Most recently used first: it is the likeliest to be alive and warm.
      std::unique_ptr<Session> candidate = std::move(idle->second.back().session);
      idle->second.pop_back();
      --statistics_.idle;
      lock.unlock();
      if (candidate->Alive()) {
        lock.lock();
        ++statistics_.reuses;
        return PooledSession(this, std::move(key), std::move(candidate));
      }
      candidate.reset();
      lock.lock();
      ++statistics_.discarded;
      ForgetLocked(key);
      continue;
    }
    Keyed& of_key = open_[key];
    if (statistics_.open >= limits_.total) DropOldestIdleLocked(key, closing);
    if (of_key.open < limits_.per_database && statistics_.open < limits_.total) {
      if (of_key.open++ == 0) of_key.connect_string = std::move(canonical);
      ++statistics_.open;
      lock.unlock();
      closing.clear();
      try {
        std::unique_ptr<Session> session = provider.Connect(connect_string, user, password);
        lock.lock();
        ++statistics_.connects;
        return PooledSession(this, std::move(key), std::move(session));
      } catch (...) {
        lock.lock();
        ForgetLocked(key);
        returned_.notify_one();
        throw;
      }
    }
    if (!closing.empty()) {
      lock.unlock();
      closing.clear();
      lock.lock();
      continue;
    }
    ++waiters_;
    const std::cv_status waited = returned_.wait_until(lock, deadline);
    --waiters_;
    if (waited == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
      const std::int32_t held = open_[key].open;
      const std::int64_t total = statistics_.open;
      const PoolLimits limits = limits_;
      lock.unlock();
      RaiseProviderError(provider.name(), u"no database session became free within " +
                                              Count(limits.acquire_timeout.count()) + u" ms: " +
                                              Count(held) +
                                              u" sessions of this database are open (limit " +
                                              Count(limits.per_database) + u"), " + Count(total) +
                                              u" in all (limit " + Count(limits.total) + u")");
    }
  }
}

void SessionPool::Return(Text key, std::unique_ptr<Session> session, bool broken) {
  if (!broken) {
    try {
      session->Reset();
    } catch (...) {
      broken = true;
    }
  }
  Closing closing;
  bool wake_waiter = false, wake_timer = false;
  {
    std::lock_guard lock(mutex_);
    if (broken || !enabled_) {
      if (broken) ++statistics_.discarded;
      closing.push_back(std::move(session));
      ForgetLocked(key);
    } else {
      idle_[std::move(key)].push_back(Idle{std::move(session), std::chrono::steady_clock::now()});
      ++statistics_.idle;
      StartTimerLocked();
    }
    // Signals cost a system call: only for an open that waits, and for a timer that sleeps
    // without a deadline because nothing was idle.
    wake_waiter = waiters_ > 0;
    wake_timer = std::exchange(timer_sleeps_unbounded_, false);
  }
  if (wake_waiter) returned_.notify_all();
  if (wake_timer) timer_wake_.notify_one();
}

void SessionPool::ForgetLocked(const Text& key) {
  auto it = open_.find(key);
  if (it != open_.end() && --it->second.open <= 0) open_.erase(it);
  --statistics_.open;
}

void SessionPool::DropExpiredLocked(std::chrono::steady_clock::time_point now, Closing& closing) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    std::list<Idle>& sessions = it->second;
    // Oldest first: stop at the first session that may still wait.
    while (!sessions.empty() && now - sessions.front().since >= idle_timeout_) {
      closing.push_back(std::move(sessions.front().session));
      sessions.pop_front();
      --statistics_.idle;
      ++statistics_.discarded;
      ForgetLocked(it->first);
    }
    it = sessions.empty() ? idle_.erase(it) : std::next(it);
  }
}

bool SessionPool::DropOldestIdleLocked(const Text& except, Closing& closing) {
  auto oldest = idle_.end();
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if (it->first == except || it->second.empty()) continue;
    if (oldest == idle_.end() || it->second.front().since < oldest->second.front().since) {
      oldest = it;
    }
  }
  if (oldest == idle_.end()) return false;
  closing.push_back(std::move(oldest->second.front().session));
  oldest->second.pop_front();
  --statistics_.idle;
  ++statistics_.discarded;
  ForgetLocked(oldest->first);
  if (oldest->second.empty()) idle_.erase(oldest);
  return true;
}

void SessionPool::StartTimerLocked() {
  if (!timer_.joinable()) timer_ = std::thread([this] { TimerLoop(); });
}

void SessionPool::TimerLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Closing closing;
    const auto now = std::chrono::steady_clock::now();
    DropExpiredLocked(now, closing);
    auto next = std::chrono::steady_clock::time_point::max();
    for (const auto& [key, sessions] : idle_) {
      if (!sessions.empty()) next = std::min(next, sessions.front().since + idle_timeout_);
    }
    if (!closing.empty()) {
      lock.unlock();
      closing.clear();
      returned_.notify_all();
      lock.lock();
      continue;
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      timer_sleeps_unbounded_ = true;
      timer_wake_.wait(lock);
    } else {
      timer_wake_.wait_until(lock, next);
    }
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
  {
    std::lock_guard lock(mutex_);
    idle_timeout_ = timeout;
  }
  timer_wake_.notify_all();
}

void SessionPool::set_limits(PoolLimits limits) {
  {
    std::lock_guard lock(mutex_);
    limits_ = limits;
  }
  returned_.notify_all();
}

PoolLimits SessionPool::limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

void SessionPool::Clear() {
  std::unordered_map<Text, std::list<Idle>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
    for (const auto& [key, sessions] : closing) {
      for (std::size_t i = 0; i < sessions.size(); ++i) ForgetLocked(key);
    }
    statistics_.idle = 0;
  }
  closing.clear();
  returned_.notify_all();
}

PoolStatistics SessionPool::statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

std::vector<DatabaseSessions> SessionPool::database_statistics() const {
  std::vector<DatabaseSessions> databases;
  std::lock_guard lock(mutex_);
  for (const auto& [key, keyed] : open_) {
    if (keyed.open <= 0) continue;
    const auto idle = idle_.find(key);
    const std::int64_t waiting = idle == idle_.end() ? 0 : std::ssize(idle->second);
    const Text& connect_string = keyed.connect_string;
    auto same = std::find_if(databases.begin(), databases.end(), [&](const DatabaseSessions& d) {
      return d.connect_string == connect_string;
    });
    if (same == databases.end()) same = databases.insert(databases.end(), {keyed.connect_string});
    same->open += keyed.open;
    same->idle += waiting;
    same->in_use += keyed.open - waiting;
  }
  return databases;
}

}  // namespace kalvune::ado
