#include "host/bulkheads.h"

#include <algorithm>

namespace kalvune::host {

bool Bulkheads::HasRoom(const Bulkhead& bulkhead) const {
  return running_ < limits_.workers && bulkhead.running < limits_.workers_per_database;
}

bool Bulkheads::TenantHasRoom(const std::string& tenant) const {
  if (limits_.calls_per_tenant <= 0) return true;
  const auto found = tenants_running_.find(tenant);
  return found == tenants_running_.end() || found->second < limits_.calls_per_tenant;
}

std::deque<Call>::const_iterator Bulkheads::FirstThatMayStart(const Bulkhead& bulkhead) const {
  if (!HasRoom(bulkhead)) return bulkhead.waiting.end();
  return std::find_if(bulkhead.waiting.begin(), bulkhead.waiting.end(),
                      [this](const Call& call) { return TenantHasRoom(call.tenant); });
}

void Bulkheads::TakeRoom(Bulkhead& bulkhead, const std::string& tenant) {
  ++bulkhead.running;
  ++running_;
  ++tenants_running_[tenant];
}

bool Bulkheads::Quick(const Bulkhead& bulkhead) const {
  return bulkhead.typical < limits_.quick_call && bulkhead.overrunning == 0;
}

Bulkheads::Decision Bulkheads::Submit(Call&& call, bool here_possible) {
  Bulkhead& bulkhead = bulkheads_[call.database];
  // Calls that already wait go first, when they may start.
  if (HasRoom(bulkhead) && TenantHasRoom(call.tenant) &&
      FirstThatMayStart(bulkhead) == bulkhead.waiting.end()) {
    TakeRoom(bulkhead, call.tenant);
    if (here_possible && Quick(bulkhead)) return Decision::kRunHere;
    ready_.push_back(std::move(call));
    return Decision::kRunOnWorker;
  }
  if (static_cast<int>(bulkhead.waiting.size()) >= limits_.queue_per_database) {
    return Decision::kRefuse;
  }
  if (bulkhead.waiting.empty()) turns_.push_back(call.database);
  bulkhead.waiting.push_back(std::move(call));
  ++waiting_;
  return Decision::kWait;
}

bool Bulkheads::WorkForWorkers() const {
  if (!ready_.empty()) return true;
  if (running_ >= limits_.workers) return false;
  return std::any_of(turns_.begin(), turns_.end(), [this](const std::string& database) {
    const Bulkhead& bulkhead = bulkheads_.at(database);
    return FirstThatMayStart(bulkhead) != bulkhead.waiting.end();
  });
}

std::optional<Call> Bulkheads::NextForWorker() {
  if (!ready_.empty()) {
    Call call = std::move(ready_.front());
    ready_.pop_front();
    return call;
  }
  return NextWaiting([](const Bulkhead&) { return true; });
}

std::optional<Call> Bulkheads::NextForLoop() {
  return NextWaiting([this](const Bulkhead& bulkhead) { return Quick(bulkhead); });
}

template <class Eligible>
std::optional<Call> Bulkheads::NextWaiting(Eligible eligible) {
  for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
    Bulkhead& bulkhead = bulkheads_.at(*turn);
    const auto first = FirstThatMayStart(bulkhead);
    if (first == bulkhead.waiting.end() || !eligible(bulkhead)) continue;
    const auto next = bulkhead.waiting.begin() + (first - bulkhead.waiting.cbegin());
    Call call = std::move(*next);
    bulkhead.waiting.erase(next);
    --waiting_;
    TakeRoom(bulkhead, call.tenant);
    // The database goes to the back of the line, or leaves it when nothing else of it waits.
    std::string database = std::move(*turn);
    turns_.erase(turn);
    if (!bulkhead.waiting.empty()) turns_.push_back(std::move(database));
    return call;
  }
  return std::nullopt;
}

void Bulkheads::Finished(const Call& call, std::chrono::nanoseconds took, bool waited,
                         bool overran) {
  Bulkhead& bulkhead = bulkheads_.at(call.database);
  --bulkhead.running;
  --running_;
  if (const auto tenant = tenants_running_.find(call.tenant); --tenant->second == 0) {
    tenants_running_.erase(tenant);
  }
  // A call that never waited counts as quick. One that waited for a lock for seconds should not
  // keep a quick database off the loops for long once the lock is gone: it counts for sixteen
  // quick calls at most.
  const std::chrono::nanoseconds counted =
      waited || overran ? std::min<std::chrono::nanoseconds>(
                              took, 16 * std::chrono::nanoseconds(limits_.quick_call))
                        : std::chrono::nanoseconds(0);
  if (overran) {
    // Proof that the database can be slow: its calls stay off the loops until a run of quick
    // calls on the workers brings its average down again.
    --bulkhead.overrunning;
    bulkhead.typical = std::max(bulkhead.typical, counted);
  } else {
    bulkhead.typical += (counted - bulkhead.typical) / 8;
  }
}

void Bulkheads::Overrunning(const std::string& database) { ++bulkheads_.at(database).overrunning; }

std::vector<DatabaseLoad> Bulkheads::Load() const {
  std::vector<DatabaseLoad> load;
  for (const auto& [database, bulkhead] : bulkheads_) {
    if (bulkhead.running == 0 && bulkhead.waiting.empty()) continue;
    load.push_back({database, bulkhead.running, static_cast<int>(bulkhead.waiting.size())});
  }
  return load;
}

std::vector<std::string> Bulkheads::WaitingCalls() const {
  std::vector<std::string> calls;
  for (const Call& call : ready_) calls.push_back(call.description);
  for (const std::string& database : turns_) {
    for (const Call& call : bulkheads_.at(database).waiting) calls.push_back(call.description);
  }
  return calls;
}

}  // namespace kalvune::host
