// SessionHold: what a connection holds of its physical session, and its only road to it.
//
// A connection opened outside a snapshot scope holds a session leased from the pool for itself
// (pool_lease.h), and its statements run in autocommit; inside a scope it shares the scope's
// session of the database (snapshot_session.h), and its statements follow the call's read
// snapshot. Every statement of a connection, its commands and recordsets, and the provider's
// properties go through the hold, so that nothing reaches the session past the snapshot. A
// streaming cursor shares its connection's hold, which keeps the session from the pool until the
// last row is read.
#pragma once

#include <utility>
#include <vector>

#include "platform/ado/provider.h"

namespace kalvune::ado {

class SessionHold {
 public:
  virtual ~SessionHold() = default;

  // Runs a statement by the hold's rule. A failure that left the session unable to serve
  // (Session::Alive) keeps it from the pool: it is closed when let go.
  virtual StatementResult Execute(const StatementRequest& request) = 0;

  // The provider's properties (Session::Properties), asked under the same rule.
  virtual std::vector<std::pair<Text, Variant>> Properties() = 0;
};

}  // namespace kalvune::ado
