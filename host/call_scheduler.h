// The workers that run the host's calls, shared among databases through bulkheads.
//
// Calls for one database (one bulkhead) hold at most `per_bulkhead` workers at once, and at
// most `queue_per_bulkhead` more wait for one; a call that does not fit is refused at once. A
// database that is locked or slow thus delays its own callers only: the other databases keep
// the rest of the workers. Waiting bulkheads take free workers in turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalvune::host {

class CallScheduler {
 public:
  struct Limits {
    int workers = 4;
    int per_bulkhead = 2;
    int queue_per_bulkhead = 128;
  };
  enum class Admission { kAccepted, kQueueFull, kStopping };
  struct BulkheadLoad {
    std::string name;
    int running = 0;
    int queued = 0;
  };

  explicit CallScheduler(Limits limits);
  // Waits for the calls that are running, drops those that wait.
  ~CallScheduler();
  CallScheduler(const CallScheduler&) = delete;
  CallScheduler& operator=(const CallScheduler&) = delete;

  // Queues `call` in `bulkhead`. The call runs on a worker unless the scheduler is destroyed
  // first; a call must not throw.
  Admission Submit(const std::string& bulkhead, std::function<void()> call);

  // Takes no more calls, and waits until those taken have run or `deadline` has passed. True
  // when they all ran.
  bool Drain(std::chrono::steady_clock::time_point deadline);

  // The bulkheads with calls running or waiting.
  std::vector<BulkheadLoad> Load() const;

 private:
  struct Bulkhead {
    int running = 0;
    std::deque<std::function<void()>> queue;
  };
  using Bulkheads = std::map<std::string, Bulkhead>;

  void Work();
  // The next call that may run, with its bulkhead; nullptr when none. Needs mutex_.
  Bulkheads::iterator NextRunnable();

  const Limits limits_;
  mutable std::mutex mutex_;
  // Each queued call wakes one worker; a worker that finishes a call looks for the next one
  // itself. Waking every worker for every call costs more than the calls on a busy host.
  std::condition_variable work_;
  std::condition_variable all_done_;  // pending_ reached 0
  Bulkheads bulkheads_;
  std::deque<std::string> turns_;  // bulkheads with waiting calls, in the order they take turns
  int pending_ = 0;                // calls running or waiting
  bool draining_ = false;
  bool ending_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kalvune::host
