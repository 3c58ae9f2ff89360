// Whether the host can serve calls now: the checks behind GET /readyz and GET /readyz/databases.
//
// The host is ready when every database that calls may name (the demo database and every
// database on the allow-list) opened at its last check. The checks run in the background, on a
// few threads of their own whatever the number of databases, each database once per interval; a
// request reads what they found, in time and size that do not grow with the databases
// (Summary), or the detail of each database (Databases). No request waits for a database.
//
// A database that failed its check is checked again soon, not an interval later: after a fraction
// of a second, twice as long after each failure in a row, up to the interval (RetryDelay). A
// database that comes back (a server restarted, a file written) is thus ready again within about
// as long as it was gone, and a host whose databases are all there is ready at its first checks.
//
// A check opens a session of its own with the database's provider, outside the session pool: it
// neither takes nor evicts the sessions that calls use, and costs a login. A check that has taken
// longer than the deadline counts as failed at once; its database is not checked again while it
// hangs, so a database that never answers holds one checker, not one per look.
//
// A reason given for a database that failed has its secret values masked (a driver's message
// may quote what it was given), as has the database's name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::host {

// The host's readiness, without naming any database.
struct ReadinessSummary {
  bool ready = false;
  int databases = 0;
  int unready = 0;  // failed, hung past the deadline, or not checked yet

  // {"ready":bool,"databases":N,"unready":N}
  nlohmann::json ToJson() const;
  // 200 when ready, 503 otherwise.
  int HttpStatus() const { return ready ? 200 : 503; }
};

struct DatabaseReadiness {
  std::string database;  // the connect string, secrets masked
  bool checked = false;  // a check has ended (or passed its deadline)
  bool ready = false;
  std::string reason;  // empty when ready; masked
  // How long ago its last check ended; zero before the first.
  std::chrono::milliseconds age{0};
};

// {"ready":bool,"databases":[{"database":...,"ready":bool,"reason":...,"checkedSecondsAgo":N},
// ...]}
nlohmann::json ReadinessDetailJson(const ReadinessSummary& summary,
                                   const std::vector<DatabaseReadiness>& databases);

class ReadinessMonitor {
 public:
  // Opens and closes the database of `connect_string`; raises AutomationError when it cannot.
  using Opener = std::function<void(const Text& connect_string)>;

  struct Options {
    std::chrono::milliseconds interval{10'000};
    std::chrono::milliseconds deadline{2'000};
    int checkers = 4;  // threads that check, at most
    // The wait before the check that follows a first failure.
    std::chrono::milliseconds first_retry{100};
  };

  // How long after a check ends its database is checked again, when that check was the
  // `failures`-th failure in a row (0: it passed): the interval after a pass; `first_retry` after
  // a first failure, doubled for each further one, but never longer than the interval.
  static std::chrono::milliseconds RetryDelay(int failures, const Options& options);

  // A session of the database's own provider, opened and closed outside the session pool.
  static void OpenOutsideThePool(const Text& connect_string);

  // Checks nothing until Start(); every database is unready until its first check has passed.
  ReadinessMonitor(std::vector<Text> connect_strings, Options options,
                   Opener opener = OpenOutsideThePool);
  // Stops the checkers. One still inside an open is left to finish it on its own.
  ~ReadinessMonitor();
  ReadinessMonitor(const ReadinessMonitor&) = delete;
  ReadinessMonitor& operator=(const ReadinessMonitor&) = delete;

  // Starts the checkers: each database is checked at once.
  void Start();

  ReadinessSummary Summary() const;
  // Every database, in the order given.
  std::vector<DatabaseReadiness> Databases() const;

 private:
  struct State;
  static void Check(const std::shared_ptr<State>& state, std::size_t checker);

  std::shared_ptr<State> state_;  // shared with the checkers, which may outlive the monitor
  std::vector<std::thread> checkers_;
};

}  // namespace kalvune::host
