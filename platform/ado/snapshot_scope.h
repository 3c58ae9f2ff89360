// SnapshotScope: one consistent state of each database for the length of a call.
//
//   {
//     ado::SnapshotScope scope;  // on the thread that runs the call
//     Run the call;              // opens and closes connections as it always does
//   }
//
// Inside a scope, every connection opened on the thread to one database (one provider, canonical
// connect string and credentials) is served by one session, and the statements that only read
// run inside one read transaction on it: the call reads one state of the database, and SQLite
// takes its file lock once instead of once per statement. A statement that writes ends the read
// transaction first and runs in autocommit, committed at once, as without a scope; the next read
// begins a new transaction that sees it. When the scope ends, the transactions end and the
// sessions go back to the pool, reset. Opening a scope inside another joins the outer one.
//
// Without a scope, every statement runs in autocommit.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/ado/pooled_session.h"

namespace kalvune::ado {

class SnapshotScope {
 public:
  SnapshotScope();
  ~SnapshotScope();
  SnapshotScope(const SnapshotScope&) = delete;
  SnapshotScope& operator=(const SnapshotScope&) = delete;

  // The scope open on this thread, or null.
  static SnapshotScope* Current();

  // A hold on this scope's session of the database, opened from the pool on first use.
  PooledSession Borrow(Provider& provider, TextView connect_string, TextView user,
                       TextView password);

 private:
  struct Held {
    const Provider* provider;
    Text given, canonical, user, password;
    std::shared_ptr<PooledSession> session;
  };

  SnapshotScope* outer_;  // the scope this one joined, if any
  std::vector<Held> sessions_;
};

}  // namespace kalvune::ado
