#include "host/call_scheduler.h"

#include <algorithm>

namespace kalvune::host {

CallScheduler::CallScheduler(Limits limits) : limits_(limits) {
  for (int i = 0; i < std::max(1, limits_.workers); ++i) workers_.emplace_back([this] { Work(); });
}

CallScheduler::~CallScheduler() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

CallScheduler::Admission CallScheduler::Submit(const std::string& bulkhead,
                                               std::function<void()> call) {
  {
    const std::lock_guard lock(mutex_);
    if (draining_ || ending_) return Admission::kStopping;
    Bulkhead& target = bulkheads_[bulkhead];
    if (static_cast<int>(target.queue.size()) >= limits_.queue_per_bulkhead) {
      if (target.running == 0 && target.queue.empty()) bulkheads_.erase(bulkhead);
      return Admission::kQueueFull;
    }
    if (target.queue.empty()) turns_.push_back(bulkhead);
    target.queue.push_back(std::move(call));
    ++pending_;
  }
  work_.notify_one();
  return Admission::kAccepted;
}

CallScheduler::Bulkheads::iterator CallScheduler::NextRunnable() {
  for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
    const auto bulkhead = bulkheads_.find(*turn);
    if (bulkhead->second.running >= std::max(1, limits_.per_bulkhead)) continue;
    // The bulkhead goes to the back of the line, or leaves it when nothing else waits there.
    std::string name = std::move(*turn);
    turns_.erase(turn);
    if (bulkhead->second.queue.size() > 1) turns_.push_back(std::move(name));
    return bulkhead;
  }
  return bulkheads_.end();
}

void CallScheduler::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Bulkheads::iterator bulkhead;
    work_.wait(lock, [&] { return ending_ || (bulkhead = NextRunnable()) != bulkheads_.end(); });
    if (ending_) return;
    std::function<void()> call = std::move(bulkhead->second.queue.front());
    bulkhead->second.queue.pop_front();
    ++bulkhead->second.running;
    lock.unlock();
    call();
    call = nullptr;  // what the call holds goes before the next one starts
    lock.lock();
    if (--bulkhead->second.running == 0 && bulkhead->second.queue.empty()) {
      bulkheads_.erase(bulkhead);
    }
    if (--pending_ == 0) all_done_.notify_all();
  }
}

bool CallScheduler::Drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  draining_ = true;
  return all_done_.wait_until(lock, deadline, [this] { return pending_ == 0; });
}

std::vector<CallScheduler::BulkheadLoad> CallScheduler::Load() const {
  const std::lock_guard lock(mutex_);
  std::vector<BulkheadLoad> load;
  for (const auto& [name, bulkhead] : bulkheads_) {
    load.push_back({name, bulkhead.running, static_cast<int>(bulkhead.queue.size())});
  }
  return load;
}

}  // namespace kalvune::host
