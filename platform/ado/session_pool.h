// Pooling of physical sessions per provider and database, as OLE DB session pooling does.
//
// Opening a connection takes an idle session of the same provider object, canonical connect
// string (Provider::CanonicalConnectString: two spellings of one SQLite file share their
// sessions), user and password when there is one, so "opening" costs microseconds instead of a
// login. A session goes back to the pool when its holder lets go; it is reset first (rolled back,
// autocommit on), and a session that failed, could not be reset or no longer answers is closed
// instead. A session is handed to one holder at a time.
//
// The pool is bounded by its options (options.h): at most `sessions_per_database` sessions of one
// key and `sessions_total` in all are open (held or idle), and the idle ones hold at most
// `idle_session_memory` bytes (Session::MemoryUsed, as the session last reported it). Past
// either, the idle session used least recently, of whatever database, is closed to make room;
// when every session is held, an open waits for one to come back, up to `acquire_timeout`, and
// then fails with a provider error that says so. A timer thread closes sessions that have waited
// idle for `idle_timeout`, whether or not calls come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ado/options.h"
#include "platform/ado/pool_lease.h"
#include "platform/ado/provider.h"

namespace kalvune::ado {

struct PoolStatistics {
  std::int64_t connects = 0;    // physical sessions opened
  std::int64_t reuses = 0;      // opens served from the pool
  std::int64_t discarded = 0;   // sessions closed because they failed, or were dead or idle
  std::int64_t evicted = 0;     // idle sessions closed to make room under the total
  std::int64_t idle = 0;        // sessions waiting in the pool now
  std::int64_t open = 0;        // sessions open now, held or idle
  std::int64_t idle_bytes = 0;  // the memory the idle sessions hold, as they report it
};

class SessionPool {
 public:
  // The process's pool, made with the process's options (ConfiguredOptions) and configured with
  // them from then on (Configure).
  static SessionPool& Instance();

  // A pool bounded by `options`, sanitized.
  explicit SessionPool(const Options& options);
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;
  ~SessionPool();

  // An idle session of the same provider, database and credentials, or a new one.
  PoolLease Acquire(Provider& provider, TextView connect_string, TextView user, TextView password);

  // Turns pooling on or off (on by default). Off, every open logs in and every release closes.
  void set_enabled(bool enabled);
  bool enabled() const;
  // Bounds the pool by `options`, sanitized, from now on: a session past a smaller bound goes
  // when it is next returned or idle.
  void Configure(const Options& options);
  Options options() const;
  // Closes every idle session.
  void Clear();

  PoolStatistics statistics() const;

 private:
  friend class PoolLease;
  struct Idle {
    Text key;
    std::unique_ptr<Session> session;
    std::chrono::steady_clock::time_point since;
    std::int64_t bytes;  // Session::MemoryUsed when it came back
  };
  // Every idle session, the most recently returned first.
  using IdleList = std::list<Idle>;
  struct Keyed {
    std::int32_t open = 0;                // held or idle
    std::deque<IdleList::iterator> idle;  // this key's idle sessions, oldest first
  };
  using Closing = std::vector<std::unique_ptr<Session>>;

  void Return(Text key, std::unique_ptr<Session> session, bool broken);
  // Takes one open session of `key` off the books; the caller closes it outside the lock.
  void ForgetLocked(const Text& key);
  // Takes the least recently used idle session off the books into `closing`.
  void DropLeastRecentLocked(Closing& closing);
  // Takes a session off the idle list; it stays on the books as open.
  std::unique_ptr<Session> TakeIdleLocked(IdleList::iterator idle);
  void StartTimerLocked();
  void TimerLoop();

  mutable std::mutex mutex_;
  std::condition_variable returned_;  // a session came back or was closed
  std::condition_variable timer_wake_;
  IdleList idle_;
  std::unordered_map<Text, Keyed> keys_;
  bool enabled_ = true;
  Options options_;
  PoolStatistics statistics_;
  std::int32_t waiters_ = 0;             // opens waiting for a session to come back
  bool timer_sleeps_unbounded_ = false;  // the timer waits for a first idle session
  std::thread timer_;
  bool stopping_ = false;
};

}  // namespace kalvune::ado
