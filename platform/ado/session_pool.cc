/*
 * Pools provider sessions under a key built from the provider, the canonical connect string and
 * the credentials. Acquire reuses the newest idle session of the key, or connects a new one within
 * the per-database and total limits after evicting the oldest idle sessions, or else waits for a
 * return until the acquire timeout. Return resets a session and parks it in one recency list
 * shared by all keys, with an iterator kept in its key's list. A timer thread, started when the
 * first session is parked, drops sessions that stay idle past the timeout.
 */
#include "platform/ado/session_pool.h"

#include <algorithm>
#include <utility>

namespace kalvune::ado {

namespace {

// The pool key: the provider object, its canonical connect string and the credentials, each
// text prefixed by its length so that no two different tuples can give the same key.
Text PoolKey(const Provider& provider, TextView canonical, TextView user, TextView password) {
  // For example, serial 3 with canonical "db", user "u" and an empty password gives
  // "3:2:db:1:u:0:".
  Text key = DecimalText(static_cast<std::int64_t>(provider.serial()));
  for (TextView part : {canonical, user, password}) {
    key += u':';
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
  static SessionPool* pool = new SessionPool(ConfiguredOptions());
  return *pool;
}

SessionPool::SessionPool(const Options& options) : options_(SanitizeOptions(options)) {}

SessionPool::~SessionPool() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so that TimerLoop sees it when woken. The timer is joined
    // before Clear closes the idle sessions.
    stopping_ = true;
  }
  timer_wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  Clear();
}

PoolLease SessionPool::Acquire(Provider& provider, TextView connect_string, TextView user,
                               TextView password) {
  Text key = PoolKey(provider, provider.CanonicalConnectString(connect_string), user, password);
  std::unique_lock lock(mutex_);
  // There is one deadline for the whole call, and every wait below shares it however often the
  // loop repeats.
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  while (true) {
    // operator[] creates the key's entry when it is absent; it is erased again below if it still
    // has no open session.
    Keyed& keyed = keys_[key];
    if (!keyed.idle.empty()) {
      // The most recently used first: it is the likeliest to be alive and warm.
      const IdleList::iterator newest = keyed.idle.back();
      keyed.idle.pop_back();
      std::unique_ptr<Session> candidate = TakeIdleLocked(newest);
      // Alive may reach the database, so it runs unlocked. The session is already out of both idle
      // lists and still counted open, so no other caller can take it.
      lock.unlock();
      if (candidate->Alive()) {
        lock.lock();
        ++statistics_.reuses;
        return PoolLease(this, std::move(key), std::move(candidate));
      }
      // A dead session is closed, uncounted from open, and the loop tries the next idle one.
      candidate.reset();
      lock.lock();
      ++statistics_.discarded;
      ForgetLocked(key);
      continue;
    }
    Closing closing;  // closed outside the lock
    // When this key has room but the total is full, the oldest idle sessions of any key are
    // evicted until the total has room or nothing idle is left.
    if (keyed.open < options_.sessions_per_database) {
      while (statistics_.open >= options_.sessions_total && !idle_.empty()) {
        DropLeastRecentLocked(closing);
        ++statistics_.evicted;
      }
    }
    if (keyed.open < options_.sessions_per_database && statistics_.open < options_.sessions_total) {
      // The slot is counted before connecting without the lock, so other callers see it taken. A
      // failed connect gives it back and wakes one waiter.
      ++keyed.open;
      ++statistics_.open;
      lock.unlock();
      closing.clear();
      try {
        std::unique_ptr<Session> session = provider.Connect(connect_string, user, password);
        lock.lock();
        ++statistics_.connects;
        return PoolLease(this, std::move(key), std::move(session));
      } catch (...) {
        lock.lock();
        ForgetLocked(key);
        returned_.notify_one();
        throw;
      }
    }
    // An entry left without open sessions is erased before waiting, so no empty key stays in the
    // map.
    if (keyed.open == 0) keys_.erase(key);
    ++waiters_;
    const std::cv_status waited = returned_.wait_until(lock, deadline);
    --waiters_;
    // A wakeup by notify or a spurious one goes round the loop again. Only a timeout at or past
    // the deadline raises.
    if (waited == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
      const auto found = keys_.find(key);
      const std::int32_t held = found == keys_.end() ? 0 : found->second.open;
      const std::int64_t total = statistics_.open;
      // These values are copied under the lock so that the message can be built after unlocking.
      const Options options = options_;
      lock.unlock();
      RaiseProviderError(provider.name(),
                         u"no database session became free within " +
                             Count(options.acquire_timeout.count()) + u" ms: " + Count(held) +
                             u" sessions of this database are open (limit " +
                             Count(options.sessions_per_database) + u"), " + Count(total) +
                             u" in all (limit " + Count(options.sessions_total) + u")");
    }
  }
}

void SessionPool::Return(Text key, std::unique_ptr<Session> session, bool broken) {
  if (!broken) {
    // A session whose Reset throws counts as broken, and it is closed instead of kept.
    try {
      session->Reset();
    } catch (...) {
      broken = true;
    }
  }
  const std::int64_t bytes = broken ? 0 : static_cast<std::int64_t>(session->MemoryUsed());
  Closing closing;
  bool wake_waiter = false, wake_timer = false;
  {
    std::lock_guard lock(mutex_);
    // While the pool is disabled, healthy sessions are closed on return too, but only broken ones
    // count as discarded.
    if (broken || !enabled_) {
      if (broken) ++statistics_.discarded;
      closing.push_back(std::move(session));
      ForgetLocked(key);
    } else {
      // The newest session goes to the front of idle_ and to the back of its key's list. So
      // idle_.back() is the oldest of all, and the key list's back is the newest of that key.
      idle_.push_front(Idle{key, std::move(session), std::chrono::steady_clock::now(), bytes});
      keys_[key].idle.push_back(idle_.begin());
      ++statistics_.idle;
      // The trim below stops at one idle session, so the session just returned stays even if it
      // alone exceeds the memory budget.
      statistics_.idle_bytes += bytes;
      // Over the budget, the sessions unused longest go first; the one just returned last.
      while (statistics_.idle_bytes > options_.idle_session_memory && statistics_.idle > 1) {
        DropLeastRecentLocked(closing);
        ++statistics_.evicted;
      }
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
  auto it = keys_.find(key);
  // A key's open count covers its leased and idle sessions, and the key is erased when the count
  // reaches zero. The total goes down either way.
  if (it != keys_.end() && --it->second.open <= 0) keys_.erase(it);
  --statistics_.open;
}

void SessionPool::DropLeastRecentLocked(Closing& closing) {
  // idle_ is ordered by return time, so its last element is the session that has been idle
  // longest.
  const IdleList::iterator oldest = std::prev(idle_.end());
  // The oldest idle session of all is the oldest of its own key too.
  keys_[oldest->key].idle.pop_front();
  const Text key = oldest->key;
  closing.push_back(TakeIdleLocked(oldest));
  ForgetLocked(key);
}

std::unique_ptr<Session> SessionPool::TakeIdleLocked(IdleList::iterator idle) {
  std::unique_ptr<Session> session = std::move(idle->session);
  statistics_.idle_bytes -= idle->bytes;
  --statistics_.idle;
  idle_.erase(idle);
  return session;
}

void SessionPool::StartTimerLocked() {
  // The timer is started on the first session that is kept, and it then runs until the destructor
  // stops it.
  if (!timer_.joinable()) timer_ = std::thread([this] { TimerLoop(); });
}

void SessionPool::TimerLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Closing closing;
    const auto now = std::chrono::steady_clock::now();
    // Because idle_ is ordered by return time, the check stops at the first session still within
    // the timeout.
    while (!idle_.empty() && now - idle_.back().since >= options_.idle_timeout) {
      DropLeastRecentLocked(closing);
      ++statistics_.discarded;
    }
    if (!closing.empty()) {
      // Sessions close unlocked, and waiters learn that slots are free. The loop then checks again
      // because time has passed.
      lock.unlock();
      closing.clear();
      returned_.notify_all();
      lock.lock();
      continue;
    }
    if (idle_.empty()) {
      // This flag asks Return to signal. With something idle, the wait has a deadline and needs no
      // signal.
      timer_sleeps_unbounded_ = true;
      timer_wake_.wait(lock);
    } else {
      // The timer wakes when the oldest session expires. Configure's notify makes it recompute the
      // deadline from a changed idle_timeout.
      timer_wake_.wait_until(lock, idle_.back().since + options_.idle_timeout);
    }
  }
}

void SessionPool::set_enabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  // Disabling also closes every idle session. Leased ones are closed when they come back, because
  // Return checks enabled_.
  if (!enabled) Clear();
}

bool SessionPool::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void SessionPool::Configure(const Options& options) {
  {
    std::lock_guard lock(mutex_);
    options_ = SanitizeOptions(options);
  }
  // Waiters and the timer are woken so that new limits and timeouts apply at once, rather than at
  // their old deadlines.
  returned_.notify_all();
  timer_wake_.notify_all();
}

Options SessionPool::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void SessionPool::Clear() {
  // Only idle sessions are closed here. Leased sessions are not touched and stay counted as open.
  Closing closing;
  {
    std::lock_guard lock(mutex_);
    while (!idle_.empty()) DropLeastRecentLocked(closing);
  }
  closing.clear();
  returned_.notify_all();
}

PoolStatistics SessionPool::statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

}  // namespace kalvune::ado
