// The threads of the HTTP host: those that run its event loops and the workers, and on which of
// them each call runs.
//
// `loops.size()` threads run the event loops, one loop each, and `limits.bulkheads.workers`
// workers wait for calls; Bulkheads decides how many calls run at once and where. A call that an
// event loop thread receives runs right there when its database answers quickly and has room,
// from the creation of its object to its release: no hand-over to a worker and back, which costs
// more than a quick call. A call of a slow database runs on a worker, and its answer is handed back
// to the connection's loop. A call that had to wait for room runs on the next loop thread that ends
// a call and may run it (one such call after each of its own, so that its connections are not kept
// waiting), or else on a worker: waiting calls of a quick database form only when its calls
// overlap with a worker's, and a worker would only hand their answers back to a loop.
//
// No database may hold an event loop, not even with the first slow call of a database that used
// to answer quickly (a lock taken, a server gone): a watchdog looks at the event loop threads
// every `quick_call` (Bulkheads::Limits, the one constant of both). A thread found in the same
// call at two looks in a row, and waiting in it (asleep in the kernel: on a lock, a socket), gives
// its loop to an idle worker, which runs the loop from then on; the thread finishes its call and
// becomes a worker. A thread that computes, or waits for a core on a busy machine, keeps its
// loop: another thread could not run the loop sooner; after `running_looks` looks in one call it
// gives the loop up all the same. An idle worker is always there: the threads are loops +
// workers, at most `workers` calls run at once, and the overrunning call is one of them, so of
// the `workers` + 1 threads that are not running a loop, one at least runs no call. The
// database's calls go to the workers while its call overruns, and while its recent calls were
// slow (Bulkheads).
//
// A database's calls count toward its quickness (Bulkheads) only when they waited in the kernel:
// on a worker, a call that gave up its core (a voluntary context switch, from getrusage); on a
// loop, a call that the watchdog took for waiting, since a shorter wait holds the loop less than
// a tick, and two system calls per call would cost more than the hand-over they are to spare.
//
// The watchdog looks without the scheduler's lock, which the loops take twice per call, and only
// while calls run on the event loops; it sleeps after a second without.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/bulkheads.h"

namespace kalvune::host {

class CallScheduler {
 public:
  struct Limits {
    Bulkheads::Limits bulkheads;
    // The watchdog looks every `bulkheads.quick_call`: a call that waits may hold an event loop
    // for one to two quick calls' time, one that computes for `running_looks` of them.
    int running_looks = 10;
  };
  enum class Admission { kAccepted, kQueueFull, kStopping };

  // The loops must outlive the scheduler, and keep work of their own (a work guard) so that they
  // run until they are stopped.
  CallScheduler(Limits limits, std::vector<boost::asio::io_context*> loops);
  // Stops the loops and waits for every thread: a call still running is waited for.
  ~CallScheduler();
  CallScheduler(const CallScheduler&) = delete;
  CallScheduler& operator=(const CallScheduler&) = delete;

  // Starts the threads: each loop runs from now on.
  void Start();

  // Runs `call`: at once on this thread when it is an event loop thread and the call may run
  // here (the call has run when Submit returns), or later on a worker. The call is dropped, never
  // run, when the scheduler is destroyed first.
  Admission Submit(Call call);

  // Takes no more calls, and waits until those taken have run or `deadline` has passed. True
  // when they all ran.
  bool Drain(std::chrono::steady_clock::time_point deadline);
  // The calls taken that have not ended, by their descriptions: those running, then those that
  // never started.
  std::vector<std::string> UnfinishedCalls() const;

  // The databases with calls running or waiting.
  std::vector<DatabaseLoad> Load() const;

 private:
  // One thread: it runs a loop or is a worker, and may be running a call.
  struct Slot {
    pid_t tid = 0;                            // the thread's id in the kernel
    boost::asio::io_context* loop = nullptr;  // the loop it runs, if it is a loop thread
    std::atomic<bool> loop_taken{false};      // its loop went to a worker during its call
    const Call* call = nullptr;               // the call it runs
    bool overran = false;                     // its call overran on a loop
    // The number of the call that runs on its loop now, 0 while none does: set when the call
    // itself starts and ends, not while the thread waits for the scheduler's lock around it.
    std::atomic<std::uint64_t> watched{0};
    std::uint64_t loop_calls = 0;  // calls begun on a loop, for the numbers; the thread's own
    std::uint64_t seen = 0;        // `watched` at the watchdog's last look; the watchdog's own
    int looks = 0;                 // looks that found the same call; the watchdog's own
  };
  using Clock = std::chrono::steady_clock;

  void ThreadMain(Slot& self);
  // Runs the loop until it stops or goes to another thread.
  static void RunLoop(Slot& self, boost::asio::io_context& loop);
  void Watch();
  // True while some call runs on a loop.
  bool CallsOnLoops() const;
  // Takes the loop of the thread that still runs the call the watchdog saw: it hands the loop to a
  // worker.
  void TakeLoop(Slot& slot);
  // Runs a call that holds room, on this thread, and settles its room. Needs mutex_, which it
  // lets go while the call runs.
  void Run(std::unique_lock<std::mutex>& lock, Slot& self, Call& call);
  // Wakes a worker for a call that may start, and whoever drains once no call is left. Needs
  // mutex_.
  void Settle();

  const std::chrono::microseconds tick_;
  const int running_looks_;
  const std::vector<boost::asio::io_context*> loops_;
  mutable std::mutex mutex_;
  Bulkheads bulkheads_;
  // Workers wait here for a call or for a loop to take over. Each call for the workers wakes one.
  std::condition_variable work_;
  std::condition_variable all_done_;  // no call admitted is left
  std::mutex watchdog_mutex_;         // only for the watchdog's sleep
  std::condition_variable watchdog_wake_;
  std::atomic<bool> watchdog_asleep_{false};
  std::atomic<bool> watchdog_ending_{false};
  std::vector<boost::asio::io_context*> orphaned_loops_;  // loops that wait for a worker
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
  bool draining_ = false;
  bool ending_ = false;
};

}  // namespace kalvune::host
