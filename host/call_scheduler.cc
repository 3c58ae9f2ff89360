#include "host/call_scheduler.h"

#include <sys/resource.h>

namespace kalvune::host {

namespace {

// The thread's slot, when it is one of a scheduler's threads.
thread_local void* current_slot = nullptr;

// Voluntary context switches of this thread so far: each one a wait in the kernel.
long Waits() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

}  // namespace

CallScheduler::CallScheduler(Bulkheads::Limits limits, std::vector<boost::asio::io_context*> loops)
    : loops_(std::move(loops)), bulkheads_(limits) {
  const std::size_t threads = loops_.size() + static_cast<std::size_t>(limits.workers);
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
  for (boost::asio::io_context* loop : loops_) loop->stop();
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void CallScheduler::Start() {
  const std::lock_guard lock(mutex_);
  if (!threads_.empty() || ending_) return;
  for (const std::unique_ptr<Slot>& slot : slots_) {
    threads_.emplace_back([this, &slot = *slot] { ThreadMain(slot); });
  }
}

void CallScheduler::ThreadMain(Slot& self) {
  current_slot = &self;
  if (self.loop != nullptr) {
    self.loop->run();
    return;
  }
  std::unique_lock lock(mutex_);
  while (!ending_) {
    std::optional<Call> call;
    work_.wait(lock, [&] { return ending_ || (call = bulkheads_.NextForWorker()); });
    if (ending_) break;
    Run(lock, self, *call);
    Settle();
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
  if (std::optional<Call> waiting = bulkheads_.NextForLoop()) Run(lock, *self, *waiting);
  Settle();
  return Admission::kAccepted;
}

void CallScheduler::Run(std::unique_lock<std::mutex>& lock, Slot& self, Call& call) {
  self.call = &call;
  lock.unlock();
  const long waits_before = Waits();
  const auto start = std::chrono::steady_clock::now();
  call.run();
  const auto took = std::chrono::steady_clock::now() - start;
  const bool waited = Waits() != waits_before;
  call.run = nullptr;  // what the call holds goes now, outside the lock
  lock.lock();
  self.call = nullptr;
  bulkheads_.Finished(call.database, took, waited);
}

void CallScheduler::Settle() {
  if (bulkheads_.WorkForWorkers()) work_.notify_one();
  if (draining_ && bulkheads_.admitted() == 0) all_done_.notify_all();
}

bool CallScheduler::Drain(std::chrono::steady_clock::time_point deadline) {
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
