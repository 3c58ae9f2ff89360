/*
 * Keeps a process-wide list of statement observers under a mutex; ScopedObserver adds an observer
 * on construction and removes it on destruction. NotifyConnect and NotifyStatement call each
 * observer in a copy of the list taken under the lock. The recorder stores each connect string and
 * each statement with its parameter values. The fault injector counts calls of one operation and
 * raises a provider error on the nth, and on every later one when asked.
 */
#include "platform/ado/statement_hooks.h"

#include <algorithm>

#include "platform/automation/error.h"

namespace kalvune::ado {

namespace {

struct ObserverList {
  std::mutex mutex;
  std::vector<StatementObserver*> observers;
};

ObserverList& Observers() {
  static ObserverList* list = new ObserverList;  // outlives every static observer
  return *list;
}

// The observers at this moment; each one is removed only by its own destructor, which the
// owner does not run while the layer is calling it.
std::vector<StatementObserver*> Snapshot() {
  ObserverList& list = Observers();
  std::lock_guard lock(list.mutex);
  // Returning a copy lets the callbacks run with the mutex released.
  return list.observers;
}

}  // namespace

ScopedObserver::ScopedObserver(StatementObserver* observer) : observer_(observer) {
  ObserverList& list = Observers();
  std::lock_guard lock(list.mutex);
  list.observers.push_back(observer_);
}

ScopedObserver::~ScopedObserver() {
  ObserverList& list = Observers();
  std::lock_guard lock(list.mutex);
  // std::erase drops every entry equal to the pointer, so an observer added twice is removed in
  // one go.
  std::erase(list.observers, observer_);
}

void NotifyConnect(TextView connect_string) {
  for (StatementObserver* observer : Snapshot()) observer->OnConnect(connect_string);
}

void NotifyStatement(const StatementRequest& request) {
  for (StatementObserver* observer : Snapshot()) observer->OnStatement(request);
}

ScopedStatementRecorder::ScopedStatementRecorder() : installed_(this) {}
ScopedStatementRecorder::~ScopedStatementRecorder() = default;

std::vector<Text> ScopedStatementRecorder::statements() const {
  std::lock_guard lock(mutex_);
  std::vector<Text> texts;
  texts.reserve(calls_.size());
  for (const RecordedStatement& call : calls_) texts.push_back(call.text);
  return texts;
}

std::vector<RecordedStatement> ScopedStatementRecorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<Text> ScopedStatementRecorder::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void ScopedStatementRecorder::Clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  connections_.clear();
}

void ScopedStatementRecorder::OnConnect(TextView connect_string) {
  std::lock_guard lock(mutex_);
  connections_.emplace_back(connect_string);
}

void ScopedStatementRecorder::OnStatement(const StatementRequest& request) {
  RecordedStatement call{request.text, request.type, {}};
  for (const BoundParameter& parameter : request.parameters) {
    // Output parameters are recorded as empty Variants, whatever value they carry in.
    call.parameters.push_back(parameter.direction == adParamOutput ? Variant() : parameter.value);
  }
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

ScopedFaultInjector::ScopedFaultInjector(Operation operation, std::int32_t nth, Text description,
                                         bool every_later)
    : operation_(operation),
      nth_(nth),
      description_(std::move(description)),
      every_later_(every_later),
      installed_(this) {}

ScopedFaultInjector::~ScopedFaultInjector() = default;

std::int32_t ScopedFaultInjector::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void ScopedFaultInjector::OnConnect(TextView) { Count(Operation::kConnect); }
void ScopedFaultInjector::OnStatement(const StatementRequest&) { Count(Operation::kExecute); }

void ScopedFaultInjector::Count(Operation operation) {
  // Calls of the other operation leave the count unchanged.
  if (operation != operation_) return;
  bool fail;
  {
    std::lock_guard lock(mutex_);
    ++seen_;
    // With nth 2, the second matching call fails; with every_later set, the third and each later
    // one fail too.
    fail = seen_ == nth_ || (every_later_ && seen_ > nth_);
  }
  // The throw leaves the notify loop, so observers after this one do not see the call, and the
  // error reaches the layer's caller.
  if (fail) RaiseProviderError(kInjectedFaultSource, description_);
}

}  // namespace kalvune::ado
