// Pooling of physical sessions per provider and connect string, as OLE DB session pooling does.
//
// Opening a connection takes an idle session of the same provider, connect string, user and
// password when there is one, so "opening" costs tens of microseconds instead of a login. A
// session goes back to the pool when its holder lets go; it is reset first (rolled back,
// autocommit on), and a session that failed, could not be reset or no longer answers is closed
// instead. A session is handed to one holder at a time. Idle sessions close after a minute.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/ado/provider.h"

namespace kalvune::ado {

class SessionPool;

// A session held by one connection. Letting it go returns it to its pool.
class PooledSession {
 public:
  PooledSession() = default;
  PooledSession(PooledSession&& other) noexcept;
  PooledSession& operator=(PooledSession&& other) noexcept;
  ~PooledSession();

  Session& operator*() const { return *session_; }
  Session* operator->() const { return session_.get(); }
  explicit operator bool() const { return session_ != nullptr; }

  // Marks the session as failed: it is closed instead of pooled when let go.
  void MarkBroken() { broken_ = true; }
  // Returns the session to its pool now (or closes it when broken).
  void Release();

 private:
  friend class SessionPool;
  PooledSession(SessionPool* pool, Text key, std::unique_ptr<Session> session)
      : pool_(pool), key_(std::move(key)), session_(std::move(session)) {}

  SessionPool* pool_ = nullptr;
  Text key_;
  std::unique_ptr<Session> session_;
  bool broken_ = false;
};

struct PoolStatistics {
  std::int64_t connects = 0;   // physical sessions opened
  std::int64_t reuses = 0;     // opens served from the pool
  std::int64_t discarded = 0;  // sessions closed because they failed, or were dead or idle
  std::int64_t idle = 0;       // sessions waiting in the pool now
};

class SessionPool {
 public:
  // The process's pool.
  static SessionPool& Instance();

  SessionPool() = default;
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;
  ~SessionPool();

  // An idle session of the same provider, connect string and credentials, or a new one.
  PooledSession Acquire(Provider& provider, TextView connect_string, TextView user,
                        TextView password);

  // Turns pooling on or off (on by default). Off, every open logs in and every release closes.
  void set_enabled(bool enabled);
  bool enabled() const;
  // How long a session may wait idle before it is closed.
  void set_idle_timeout(std::chrono::milliseconds timeout);
  // Closes every idle session.
  void Clear();

  PoolStatistics statistics() const;

 private:
  friend class PooledSession;
  struct Idle {
    std::unique_ptr<Session> session;
    std::chrono::steady_clock::time_point since;
  };

  void Return(Text key, std::unique_ptr<Session> session, bool broken);
  void DropExpiredLocked(std::chrono::steady_clock::time_point now,
                         std::vector<std::unique_ptr<Session>>& closing);

  mutable std::mutex mutex_;
  std::unordered_map<Text, std::list<Idle>> idle_;
  bool enabled_ = true;
  std::chrono::milliseconds idle_timeout_{60000};
  PoolStatistics statistics_;
};

}  // namespace kalvune::ado
