/*
 * Counts the data access layer's connects, statements and row fetches through a chain of wrappers
 * and raises a provider error on the chosen one. The injector installs a wrapping that puts a
 * FaultyProvider before each provider; its Connect wraps the session, and each Execute that
 * returns rows wraps their stream, so every layer holds the same shared Counter. Because the
 * counter is held by shared_ptr, wrappers that outlive the injector still count into a live
 * object.
 */
#include "tests/support/fault_injector.h"

#include <mutex>

namespace kalvune::ado {

struct ScopedFaultInjector::Counter {
  Counter(Operation operation, std::int32_t nth, Text description, bool every_later)
      : operation(operation),
        nth(nth),
        description(std::move(description)),
        every_later(every_later) {}

  Operation operation;
  std::int32_t nth;
  Text description;
  bool every_later;
  mutable std::mutex mutex;
  std::int32_t seen = 0;

  // Counts one operation; raises when it is one to fail.
  void Count(Operation kind) {
    // Operations of another kind are neither counted nor failed, unless the counter watches kAny.
    if (operation != Operation::kAny && kind != operation) return;
    bool fail;
    {
      std::lock_guard lock(mutex);
      ++seen;
      // With nth 2, the first call passes (seen 1) and the second fails; a third fails only with
      // every_later. The decision is taken under the lock and the error raised after it is
      // released.
      fail = seen == nth || (every_later && seen > nth);
    }
    if (fail) RaiseProviderError(kInjectedFaultSource, description);
  }
};

namespace {

using Counter = ScopedFaultInjector::Counter;

class FaultyRows : public RowStreamWrapper {
 public:
  FaultyRows(std::unique_ptr<RowStream> target, std::shared_ptr<Counter> counter)
      : RowStreamWrapper(std::move(target)), counter_(std::move(counter)) {}

  bool Next(std::vector<Variant>& row) override {
    // Counted before the wrapped stream is asked, so a failing fetch never reaches it; the final
    // fetch that returns false is counted too.
    counter_->Count(Operation::kFetch);
    return RowStreamWrapper::Next(row);
  }

 private:
  std::shared_ptr<Counter> counter_;
};

class FaultySession : public SessionWrapper {
 public:
  FaultySession(std::unique_ptr<Session> target, std::shared_ptr<Counter> counter)
      : SessionWrapper(std::move(target)), counter_(std::move(counter)) {}

  StatementResult Execute(const StatementRequest& request) override {
    // Counted before the statement is sent; a result without rows is passed back unwrapped.
    counter_->Count(Operation::kExecute);
    StatementResult result = SessionWrapper::Execute(request);
    if (result.rows) result.rows = std::make_unique<FaultyRows>(std::move(result.rows), counter_);
    return result;
  }

 private:
  std::shared_ptr<Counter> counter_;
};

class FaultyProvider : public ProviderWrapper {
 public:
  FaultyProvider(std::shared_ptr<Provider> target, std::shared_ptr<Counter> counter)
      : ProviderWrapper(std::move(target)), counter_(std::move(counter)) {}

  std::unique_ptr<Session> Connect(TextView connect_string, TextView user,
                                   TextView password) override {
    // A failing connect raises before the real provider connects, so no session is made.
    counter_->Count(Operation::kConnect);
    return std::make_unique<FaultySession>(ProviderWrapper::Connect(connect_string, user, password),
                                           counter_);
  }

 private:
  std::shared_ptr<Counter> counter_;
};

}  // namespace

ScopedFaultInjector::ScopedFaultInjector(Operation operation, std::int32_t nth, Text description,
                                         bool every_later)
    : counter_(std::make_shared<Counter>(operation, nth, std::move(description), every_later)),
      installed_([counter = counter_](std::shared_ptr<Provider> provider) {
        return std::make_shared<FaultyProvider>(std::move(provider), counter);
      }) {}

ScopedFaultInjector::~ScopedFaultInjector() = default;

std::int32_t ScopedFaultInjector::seen() const {
  // Read under the same mutex that Count updates seen under.
  std::lock_guard lock(counter_->mutex);
  return counter_->seen;
}

}  // namespace kalvune::ado
