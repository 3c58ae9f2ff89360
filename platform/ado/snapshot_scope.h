// SnapshotScope: one consistent state of each database for the length of a call.
//
//   {
//     ado::SnapshotScope scope;  // on the thread that runs the call
//     Run the call;              // opens and closes connections as it always does
//   }
//
// Inside a scope, every connection opened on the thread to one database (one provider, canonical
// connect string and credentials) is served by one session, and its statements follow the read
// snapshot's rule (read_snapshot.h): the reads of the call see one state of the database, and
// SQLite takes its file lock once instead of once per statement; a write is committed at once, as
// without a scope. When the scope ends, the transactions end and the sessions go back to the
// pool, reset. Opening a scope inside another joins the outer one.
//
// A scope may name its call (its class and method, say): the reads that a call of that name made
// on a database the last time are then sent ahead with its first read where the provider can
// (read_forecasts.h). Calls that share a name should read alike.
//
// Without a scope, every statement runs in autocommit.
#pragma once

#include <memory>
#include <vector>

#include "platform/ado/provider.h"
#include "platform/ado/session_hold.h"
#include "platform/ado/snapshot_session.h"

namespace kalvune::ado {

class SnapshotScope {
 public:
  explicit SnapshotScope(TextView call = {});
  ~SnapshotScope();
  SnapshotScope(const SnapshotScope&) = delete;
  SnapshotScope& operator=(const SnapshotScope&) = delete;

  // The scope open on this thread, or null.
  static SnapshotScope* Current();

  // This scope's session of the database, taken from the pool on first use and shared by every
  // connection of the call that opens the database.
  std::shared_ptr<SessionHold> Borrow(Provider& provider, TextView connect_string, TextView user,
                                      TextView password);

 private:
  struct Held {
    const Provider* provider;
    Text given, canonical, user, password;
    std::shared_ptr<SnapshotSession> session;
  };

  SnapshotScope* outer_;  // the scope this one joined, if any
  Text call_;
  std::vector<Held> sessions_;
};

// Opens a connection's hold on a session (session_hold.h): inside a snapshot scope, the scope's
// session of the database; otherwise a session of the process's pool, the connection's own.
std::shared_ptr<SessionHold> OpenSession(Provider& provider, TextView connect_string, TextView user,
                                         TextView password);

}  // namespace kalvune::ado
