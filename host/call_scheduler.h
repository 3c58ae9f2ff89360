// The threads of the HTTP host: those that run its event loops and the workers, and on which of
// them each call runs.
//
// `loops.size()` threads run the event loops, one loop each, and `limits.workers` workers wait for
// calls; Bulkheads decides how many calls run at once and where. A call that an event loop thread
// receives runs right there when its database answers quickly and has room, from the creation of
// its object to its release: no hand-over to a worker and back, which costs more than a quick
// call. A call of a slow database runs on a worker, and its answer is handed back to the
// connection's loop. A call that had to wait for room runs on the next loop thread that ends a
// call and may run it (one such call after each of its own, so that its connections are not kept
// waiting), or else on a worker: waiting calls of a quick database form only when its calls
// overlap with a worker's, and a worker would only hand their answers back to a loop.
//
// Which database answers quickly is its history alone (Bulkheads): every call, on a loop or on a
// worker, reports how long it took and whether it waited in the kernel (gave up its core: a lock,
// a socket, a disk). The price is the first slow call of a database that used to answer quickly
// (a lock taken, a server gone): it holds its event loop, and the connections that loop serves,
// until it ends (at the latest at the statement ceiling); its database's calls go to the workers
// from then on, until their recent calls are quick again.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/bulkheads.h"

namespace kalvune::host {

class CallScheduler {
 public:
  enum class Admission { kAccepted, kQueueFull, kStopping };

  // The loops must outlive the scheduler, and keep work of their own (a work guard) so that they
  // run until they are stopped.
  CallScheduler(Bulkheads::Limits limits, std::vector<boost::asio::io_context*> loops);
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
    boost::asio::io_context* loop = nullptr;  // the loop it runs, if it is a loop thread
    const Call* call = nullptr;               // the call it runs
  };

  void ThreadMain(Slot& self);
  // Runs a call that holds room, on this thread, and settles its room. Needs mutex_, which it
  // lets go while the call runs.
  void Run(std::unique_lock<std::mutex>& lock, Slot& self, Call& call);
  // Wakes a worker for a call that may start, and whoever drains once no call is left. Needs
  // mutex_.
  void Settle();

  const std::vector<boost::asio::io_context*> loops_;
  mutable std::mutex mutex_;
  Bulkheads bulkheads_;
  // Workers wait here for a call. Each call for the workers wakes one.
  std::condition_variable work_;
  std::condition_variable all_done_;  // no call admitted is left
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
  bool draining_ = false;
  bool ending_ = false;
};

}  // namespace kalvune::host
