#include "host/call_scheduler.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

namespace kalvune::host {

namespace {

// The thread's slot, when it is one of a scheduler's threads.
thread_local void* current_slot = nullptr;

// Looks without a call on the loops for this many ticks before the watchdog sleeps.
constexpr int kQuietTicksBeforeSleep = 500;

// True when the thread sleeps in the kernel ("S", or "D" for a disk): it waits, and leaves its
// core to others. From /proc/self/task/TID/stat, whose third field is the state.
bool Waiting(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[256];
  const ssize_t size = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (size <= 0) return false;
  const std::string_view fields(stat, static_cast<std::size_t>(size));
  // The command name stands in parentheses and may hold spaces: the state follows the last ")".
  const std::size_t name_end = fields.rfind(") ");
  if (name_end == std::string_view::npos || name_end + 2 >= fields.size()) return false;
  const char state = fields[name_end + 2];
  return state == 'S' || state == 'D';
}

}  // namespace

CallScheduler::CallScheduler(Limits limits, std::vector<boost::asio::io_context*> loops)
    : tick_(limits.bulkheads.quick_call),
      running_looks_(limits.running_looks),
      loops_(std::move(loops)),
      bulkheads_(limits.bulkheads) {
  const std::size_t threads = loops_.size() + static_cast<std::size_t>(limits.bulkheads.workers);
  for (std::size_t i = 0; i < threads; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    if (i < loops_.size()) slots_.back()->loop = loops_[i];
  }
}

CallScheduler::~CallScheduler() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  {
    const std::lock_guard lock(watchdog_mutex_);
    watchdog_ending_ = true;
  }
  for (boost::asio::io_context* loop : loops_) loop->stop();
  work_.notify_all();
  watchdog_wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void CallScheduler::Start() {
  const std::lock_guard lock(mutex_);
  if (!threads_.empty() || ending_) return;
  for (const std::unique_ptr<Slot>& slot : slots_) {
    threads_.emplace_back([this, &slot = *slot] { ThreadMain(slot); });
  }
  threads_.emplace_back([this] { Watch(); });
}

void CallScheduler::ThreadMain(Slot& self) {
  current_slot = &self;
  std::unique_lock lock(mutex_);
  self.tid = ::gettid();
  while (!ending_) {
    if (boost::asio::io_context* const loop = self.loop) {
      lock.unlock();
      RunLoop(self, *loop);
      lock.lock();
      self.loop_taken = false;
      self.loop = nullptr;  // its loop stopped, or went to a worker: this thread is a worker now
      continue;
    }
    std::optional<Call> call;
    work_.wait(lock, [&] {
      return ending_ || !orphaned_loops_.empty() || (call = bulkheads_.NextForWorker());
    });
    if (ending_) break;
    if (!call) {
      self.loop = orphaned_loops_.back();
      orphaned_loops_.pop_back();
      continue;
    }
    Run(lock, self, *call);
    Settle();
  }
}

void CallScheduler::RunLoop(Slot& self, boost::asio::io_context& loop) {
  while (!self.loop_taken.load(std::memory_order_acquire) && loop.run_one() > 0) {
  }
}

CallScheduler::Admission CallScheduler::Submit(Call call) {
  std::unique_lock lock(mutex_);
  if (draining_ || ending_) return Admission::kStopping;
  Slot* const self = static_cast<Slot*>(current_slot);
  const bool here_possible = self != nullptr && self->loop != nullptr && self->call == nullptr;
  switch (bulkheads_.Submit(std::move(call), here_possible)) {
    case Bulkheads::Decision::kRefuse:
      return Admission::kQueueFull;
    case Bulkheads::Decision::kWait:
      return Admission::kAccepted;  // a worker takes it when a call of its database ends
    case Bulkheads::Decision::kRunOnWorker:
      work_.notify_one();
      return Admission::kAccepted;
    case Bulkheads::Decision::kRunHere:
      break;
  }
  Run(lock, *self, call);
  if (self->loop != nullptr) {
    if (std::optional<Call> waiting = bulkheads_.NextForLoop()) Run(lock, *self, *waiting);
  }
  Settle();
  return Admission::kAccepted;
}

void CallScheduler::Run(std::unique_lock<std::mutex>& lock, Slot& self, Call& call) {
  self.call = &call;
  const bool on_loop = self.loop != nullptr;
  lock.unlock();
  if (on_loop) {
    self.watched.store(++self.loop_calls);
    // The watchdog goes to sleep only after it has seen no call here: one of the two sees the
    // other (both in sequentially consistent order).
    if (watchdog_asleep_.load() && watchdog_asleep_.exchange(false)) {
      const std::lock_guard wake(watchdog_mutex_);
      watchdog_wake_.notify_one();
    }
  }
  // Whether a worker's call waited in the kernel: a switch it gave up its core for (a voluntary
  // one). On a loop the watchdog tells: a call that waits there for a tick loses its loop.
  rusage before{}, after{};
  if (!on_loop) ::getrusage(RUSAGE_THREAD, &before);
  const Clock::time_point start = Clock::now();
  call.run();
  const Clock::duration took = Clock::now() - start;
  if (!on_loop) ::getrusage(RUSAGE_THREAD, &after);
  if (on_loop) self.watched.store(0);
  call.run = nullptr;  // what the call holds goes now, outside the lock
  lock.lock();
  self.call = nullptr;
  bulkheads_.Finished(call, took, after.ru_nvcsw != before.ru_nvcsw,
                      std::exchange(self.overran, false));
}

void CallScheduler::Settle() {
  if (bulkheads_.WorkForWorkers()) work_.notify_one();
  if (draining_ && bulkheads_.admitted() == 0) all_done_.notify_all();
}

void CallScheduler::Watch() {
  int quiet_ticks = 0;
  std::unique_lock lock(watchdog_mutex_);
  while (!watchdog_ending_) {
    if (quiet_ticks >= kQuietTicksBeforeSleep) {
      watchdog_asleep_ = true;
      if (!CallsOnLoops()) {
        watchdog_wake_.wait(lock, [this] { return watchdog_ending_ || !watchdog_asleep_; });
      }
      watchdog_asleep_ = false;
      quiet_ticks = 0;
      continue;
    }
    // A tick apart at least, whatever wakes the watchdog in between: a call taken for
    // overrunning has run for a whole tick.
    if (watchdog_wake_.wait_for(lock, tick_, [this] { return watchdog_ending_.load(); })) break;
    bool calls_on_loops = false;
    for (const std::unique_ptr<Slot>& slot : slots_) {
      const std::uint64_t call = slot->watched.load();
      if (call == 0) continue;
      calls_on_loops = true;
      if (slot->seen != call) {
        slot->seen = call;
        slot->looks = 0;
      } else if (++slot->looks >= running_looks_ || Waiting(slot->tid)) {
        TakeLoop(*slot);
      }
    }
    quiet_ticks = calls_on_loops ? 0 : quiet_ticks + 1;
  }
}

bool CallScheduler::CallsOnLoops() const {
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (slot->watched.load() != 0) return true;
  }
  return false;
}

void CallScheduler::TakeLoop(Slot& slot) {
  const std::lock_guard lock(mutex_);
  // The call may have ended meanwhile: a thread that waits for this lock after its call is asleep
  // too, and must keep its loop.
  if (slot.loop == nullptr || slot.watched.load() != slot.seen) return;
  orphaned_loops_.push_back(slot.loop);
  slot.loop = nullptr;
  slot.loop_taken.store(true, std::memory_order_release);
  slot.overran = true;
  bulkheads_.Overrunning(slot.call->database);
  work_.notify_one();
}

bool CallScheduler::Drain(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  draining_ = true;
  return all_done_.wait_until(lock, deadline, [this] { return bulkheads_.admitted() == 0; });
}

std::vector<std::string> CallScheduler::UnfinishedCalls() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> calls;
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (slot->call != nullptr) calls.push_back(slot->call->description);
  }
  for (std::string& waiting : bulkheads_.WaitingCalls()) calls.push_back(std::move(waiting));
  return calls;
}

std::vector<DatabaseLoad> CallScheduler::Load() const {
  const std::lock_guard lock(mutex_);
  return bulkheads_.Load();
}

}  // namespace kalvune::host
