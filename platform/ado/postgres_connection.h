// PostgresConnection: one libpq connection, driven without blocking, so that every wait on the
// server ends at a deadline: a server that accepts the link and never answers, or stops answering
// in the middle of a statement, holds the thread that waits no longer than that.
//
//   auto connection = PostgresConnection::Open(keywords, deadline, password);
//   if (!PQsendQuery(connection->get(), "COMMIT")) ...
//   std::vector<PostgresResult> results;
//   switch (connection->Collect(deadline, results)) ...
//
// Connects run in parallel: nothing here is shared between connections, and libpq is safe to use
// from several threads as long as each connection has one user at a time.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::ado {

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PostgresResult = std::unique_ptr<PGresult, ResultDeleter>;

using Deadline = std::chrono::steady_clock::time_point;

class PostgresConnection {
 public:
  // Connects with libpq's keywords and values, in order (a later value of a keyword wins),
  // within `deadline`. Raises the provider's error with libpq's message, `password` masked in it,
  // having released everything.
  static std::unique_ptr<PostgresConnection> Open(
      const std::vector<std::pair<std::string, std::string>>& keywords, Deadline deadline,
      const std::string& password);

  ~PostgresConnection();
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  PGconn* get() const { return connection_; }

  enum class Outcome { kDone, kTimedOut };
  // After a PQsend... call: sends what is queued and reads every result of the command into
  // `results`, until the server is done (kDone; a link that failed on the way gives libpq's error
  // result) or the deadline passes (kTimedOut: the connection is then of no further use).
  Outcome Collect(Deadline deadline, std::vector<PostgresResult>& results);

  // In pipeline mode, after PQpipelineSync: sends what is queued and reads the result of each
  // query sent, in order, up to the sync's (which it leaves out); a query that the failure of an
  // earlier one skipped gives PGRES_PIPELINE_ABORTED. Fewer results than queries when the link
  // failed on the way.
  Outcome CollectPipeline(Deadline deadline, std::vector<PostgresResult>& results);

  // The round trips of every connection of the process so far: each Collect and
  // CollectPipeline is one, a wait for the answers to what was sent.
  static std::uint64_t RoundTrips();

  // False when the server closed the link or the link failed: looks at the socket without
  // waiting, and reads what the server sent unasked (a notice, or its goodbye before it closes).
  bool Alive();

  // `text` with the password, when there is one, written as "***" wherever libpq's or the
  // server's message quotes it (MaskKnownSecret).
  Text Masked(TextView text) const;

 private:
  PostgresConnection(PGconn* connection, std::string password)
      : connection_(connection), password_(std::move(password)) {}

  // Waits until the socket is ready for `events` (poll's); false when the deadline passed first.
  bool Wait(short events, Deadline deadline) const;
  // Sends what is queued and waits until PQgetResult can answer without blocking; false when the
  // deadline passed first.
  bool AwaitResult(Deadline deadline);

  PGconn* connection_;
  std::string password_;
};

}  // namespace kalvune::ado
