#include "platform/ado/postgres_connection.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/ado/postgres_provider.h"
#include "platform/automation/secret_mask.h"

namespace kalvune::ado {

namespace {

std::atomic<std::uint64_t> round_trips{0};

// Notices (RAISE NOTICE, "there is already a transaction in progress") reach no caller through
// the ODBC provider either; libpq's own handler would write them to the process's stderr.
void IgnoreNotice(void*, const char*) {}

// libpq's message for a connect that did not finish in time, for the address it was trying.
std::string TimeoutMessage(PGconn* connection) {
  const char* host = PQhost(connection);
  const char* port = PQport(connection);
  const std::string where =
      host && host[0] == '/'
          ? std::string("on socket \"") + host + "/.s.PGSQL." + port + "\""
          : std::string("at \"") + (host ? host : "") + "\", port " + (port ? port : "");
  return "connection to server " + where + " failed: timeout expired\n";
}

}  // namespace

std::unique_ptr<PostgresConnection> PostgresConnection::Open(
    const std::vector<std::pair<std::string, std::string>>& keywords, Deadline deadline,
    const std::string& password) {
  std::vector<const char*> names, values;
  for (const auto& [name, value] : keywords) {
    names.push_back(name.c_str());
    values.push_back(value.c_str());
  }
  names.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0: a database name is a name, never a connection string of its own.
  PGconn* started = PQconnectStartParams(names.data(), values.data(), 0);
  if (!started) RaiseProviderError(kPostgresProviderName, u"out of memory");
  std::unique_ptr<PostgresConnection> connection(new PostgresConnection(started, password));
  const auto fail = [&](const std::string& message) {
    const Text description = connection->Masked(FromUtf8(message));
    connection.reset();
    RaiseProviderError(kPostgresProviderName, description);
  };
  // libpq's own connect_timeout is not enforced in this mode: the deadline is ours.
  PostgresPollingStatusType status =
      PQstatus(started) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) fail(PQerrorMessage(started));
    if (!connection->Wait(status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
      fail(TimeoutMessage(started));
    }
    status = PQconnectPoll(started);
  }
  PQsetNoticeProcessor(started, &IgnoreNotice, nullptr);
  if (PQsetnonblocking(started, 1) != 0) fail(PQerrorMessage(started));
  return connection;
}

PostgresConnection::~PostgresConnection() { PQfinish(connection_); }

bool PostgresConnection::Wait(short events, Deadline deadline) const {
  pollfd socket{PQsocket(connection_), events, 0};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    // Rounded up, so that a wait never spins at the last millisecond.
    const int ready =
        poll(&socket, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)) + 1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the next libpq call reports the failure
  }
}

bool PostgresConnection::AwaitResult(Deadline deadline) {
  // Non-blocking: what does not fit the socket's buffer waits here for room.
  for (int pending; (pending = PQflush(connection_)) != 0;) {
    if (pending < 0) return true;  // the link failed: PQgetResult reports it
    if (!Wait(POLLIN | POLLOUT, deadline)) return false;
    if (!PQconsumeInput(connection_)) return true;  // likewise
  }
  while (PQisBusy(connection_)) {
    if (!Wait(POLLIN, deadline)) return false;
    if (!PQconsumeInput(connection_)) return true;  // likewise
  }
  return true;
}

PostgresConnection::Outcome PostgresConnection::Collect(Deadline deadline,
                                                        std::vector<PostgresResult>& results) {
  round_trips.fetch_add(1, std::memory_order_relaxed);
  while (true) {
    if (!AwaitResult(deadline)) return Outcome::kTimedOut;
    PGresult* result = PQgetResult(connection_);
    if (!result) return Outcome::kDone;
    results.emplace_back(result);
  }
}

PostgresConnection::Outcome PostgresConnection::CollectPipeline(
    Deadline deadline, std::vector<PostgresResult>& results) {
  round_trips.fetch_add(1, std::memory_order_relaxed);
  // Each query's results end with a null; two in a row mean that nothing more is coming (a
  // failed link).
  for (bool ended = false;;) {
    if (!AwaitResult(deadline)) return Outcome::kTimedOut;
    PGresult* result = PQgetResult(connection_);
    if (!result) {
      if (std::exchange(ended, true) || PQstatus(connection_) != CONNECTION_OK) {
        return Outcome::kDone;
      }
      continue;
    }
    ended = false;
    if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
      PQclear(result);
      return Outcome::kDone;
    }
    results.emplace_back(result);
  }
}

std::uint64_t PostgresConnection::RoundTrips() {
  return round_trips.load(std::memory_order_relaxed);
}

bool PostgresConnection::Alive() {
  // Readable while no command runs: a notice, or the server's last words and then the end of the
  // link, which one read may not reach. A few reads find it; a link that stays readable longer is
  // a busy talker, and alive.
  for (int read = 0; read < 4; ++read) {
    if (PQstatus(connection_) != CONNECTION_OK) return false;
    pollfd socket{PQsocket(connection_), POLLIN, 0};
    int ready;
    do {
      ready = poll(&socket, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return true;
    if (ready < 0 || (socket.revents & (POLLERR | POLLNVAL))) return false;
    if (!PQconsumeInput(connection_)) return false;
  }
  return PQstatus(connection_) == CONNECTION_OK;
}

Text PostgresConnection::Masked(TextView text) const {
  return MaskKnownSecret(text, FromUtf8(password_));
}

}  // namespace kalvune::ado
