// The admission rules of the host's calls, apart from the threads that run them: how many calls
// may run at once, in all, per database and per tenant; which call runs on the event loop thread
// that received it and which goes to a worker; which waits for room, and in what order. Not
// thread-safe: CallScheduler keeps it under its lock.
//
// - At most `workers` run at once, at most `workers_per_database` of one database (its bulkhead),
//   and at most `queue_per_database` more of one database wait for room; a call beyond is
//   refused. A database that is locked or slow thus holds only its own share and delays only its
//   callers.
// - At most `calls_per_tenant` of one tenant run at once, whatever their databases (0: the
//   workers bound them alone). A call starts only when its database and its tenant both have
//   room; one that cannot waits in its database's queue, and starts when room frees in whichever
//   of the two held it back. A tenant whose calls hang thus holds only its own share, and delays
//   only its own calls.
// - A call that may start at once runs on the event loop thread that received it, with no
//   hand-over to another thread and back, when its database answers quickly: none of its calls
//   is overrunning on an event loop thread now, and its recent calls took less than `quick_call`
//   on average (each weighted an eighth, the last one most). A call that never waited in the
//   kernel (for a lock, a socket) counts as quick whatever it took: on a busy machine waiting for
//   a core stretches every call, and that is not its database's doing. A call that waited counts
//   for its time, but for sixteen times `quick_call` at most; one that overran on a loop raises
//   the average to that count at once (the larger of the two), instead of weighing an eighth.
//   Otherwise the call goes to a worker.
// - Calls that wait start in turn: the databases with waiting calls take turns; within one
//   database, the first call in the order they came whose tenant has room. A new call starts at
//   once only when no waiting call of its database could start in its place.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvune::host {

// One call as the scheduler runs it.
struct Call {
  std::string database;       // its bulkhead: the database it opens, "" for none
  std::string tenant;         // whose token called, "" for none: its share of the workers
  std::string description;    // "METHOD on DATABASE" with secrets masked, for the shutdown log
  std::function<void()> run;  // must not throw
};

// The calls of one database that run (or hold room to run) and that wait for room.
struct DatabaseLoad {
  std::string database;
  int running = 0;
  int queued = 0;
};

class Bulkheads {
 public:
  // The host's settings fill in the first four (ServerSettings).
  struct Limits {
    int workers;
    int workers_per_database;
    int queue_per_database;
    int calls_per_tenant = 0;
    // The longest a quick call takes; also how often the scheduler's watchdog looks at the calls
    // on the event loops (CallScheduler).
    std::chrono::microseconds quick_call{2000};
  };
  enum class Decision {
    kRunHere,      // the caller runs the call now; it holds room until Finished
    kRunOnWorker,  // kept: it holds room and waits for a worker (NextForWorker)
    kWait,         // kept: it waits for room
    kRefuse,       // not kept: its database's queue is full
  };

  explicit Bulkheads(Limits limits) : limits_(limits) {}

  // Decides where `call` runs. `here_possible`: the caller is an event loop thread that may run
  // it itself. Takes `call` when it keeps it (kRunOnWorker, kWait); after kRunHere and kRefuse
  // the call is still the caller's.
  Decision Submit(Call&& call, bool here_possible);

  // The next call for a worker, holding room to run; none when no call may start now.
  std::optional<Call> NextForWorker();
  // The next waiting call that may start now on an event loop thread (its database answers
  // quickly), holding room to run; none when there is no such call.
  std::optional<Call> NextForLoop();
  // True when NextForWorker would answer a call.
  bool WorkForWorkers() const;

  // A call that held room ended after `took`; `waited`: it waited in the kernel; `overran`: it
  // overran on an event loop thread.
  void Finished(const Call& call, std::chrono::nanoseconds took, bool waited, bool overran);
  // A call of `database` that runs on an event loop thread has taken longer than it may there:
  // until it ends, the database's calls go to the workers.
  void Overrunning(const std::string& database);

  // Calls holding room, and calls admitted but not finished (holding room or waiting).
  int running() const { return running_; }
  int admitted() const { return running_ + waiting_; }
  // The databases with calls running or waiting, in no particular order.
  std::vector<DatabaseLoad> Load() const;
  // The descriptions of the calls that wait (for room, or for a worker).
  std::vector<std::string> WaitingCalls() const;

 private:
  struct Bulkhead {
    int running = 0;
    int overrunning = 0;
    std::deque<Call> waiting;
    // Recent call time, exponentially weighted (an eighth for each new call).
    std::chrono::nanoseconds typical{0};
  };

  bool HasRoom(const Bulkhead& bulkhead) const;
  bool TenantHasRoom(const std::string& tenant) const;
  // The first of the bulkhead's waiting calls whose tenant has room; none when its database has
  // none or no such call waits.
  std::deque<Call>::const_iterator FirstThatMayStart(const Bulkhead& bulkhead) const;
  void TakeRoom(Bulkhead& bulkhead, const std::string& tenant);
  bool Quick(const Bulkhead& bulkhead) const;
  // The first waiting call, in turn, whose database `eligible` accepts; it takes room.
  template <class Eligible>
  std::optional<Call> NextWaiting(Eligible eligible);

  const Limits limits_;
  // Every database that calls have named: as many as the allow-list holds.
  std::unordered_map<std::string, Bulkhead> bulkheads_;
  // The calls of each tenant that hold room; a tenant leaves when its last call ends.
  std::unordered_map<std::string, int> tenants_running_;
  std::deque<std::string> turns_;  // databases with waiting calls, in the order they take turns
  std::deque<Call> ready_;         // calls that hold room and wait for a worker
  int running_ = 0;                // calls that hold room
  int waiting_ = 0;                // calls in the databases' queues
};

}  // namespace kalvune::host
