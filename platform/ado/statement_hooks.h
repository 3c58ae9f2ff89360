// Watching and breaking the traffic of the data access layer, for tests.
//
// Every open of a connection and every statement sent through a connection or command passes
// the installed observers first, in the order they were installed, pooled session or not. Two
// observers come ready-made:
//
//   ado::ScopedStatementRecorder recorder;
//   RunTheCodeUnderTest();
//   EXPECT_THAT(recorder.statements(), ElementsAre(u"Select ..."));
//
//   ado::ScopedFaultInjector fault(ado::Operation::kExecute, 2, u"disk I/O error");
//   // the second statement from now on fails with a provider error "disk I/O error"
//
// Observers are process-wide and thread-safe; each one is removed when it goes out of scope.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ado/provider.h"

namespace kalvune::ado {

enum class Operation { kConnect, kExecute };

class StatementObserver {
 public:
  virtual ~StatementObserver() = default;
  // Before a connection opens (from the pool or not). May raise to fail the open.
  virtual void OnConnect(TextView /*connect_string*/) {}
  // Before a statement is sent. May raise to fail it; nothing is sent then.
  virtual void OnStatement(const StatementRequest& /*request*/) {}
};

// Installs an observer for the life of the object.
class ScopedObserver {
 public:
  explicit ScopedObserver(StatementObserver* observer);
  ~ScopedObserver();
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

 private:
  StatementObserver* observer_;
};

// Called by the layer itself at each open and each statement.
void NotifyConnect(TextView connect_string);
void NotifyStatement(const StatementRequest& request);

// One statement as it was sent.
struct RecordedStatement {
  Text text;  // the statement, or the procedure's name
  CommandTypeEnum type = adCmdText;
  std::vector<Variant> parameters;  // input values by position (Empty for outputs)
};

// Records every statement and every connect string, in order.
class ScopedStatementRecorder : private StatementObserver {
 public:
  ScopedStatementRecorder();
  ~ScopedStatementRecorder() override;

  // The statement texts (procedure names for stored procedures), in the order they were sent.
  std::vector<Text> statements() const;
  std::vector<RecordedStatement> calls() const;
  // The connect strings of the opens, in order.
  std::vector<Text> connections() const;
  void Clear();

 private:
  void OnConnect(TextView connect_string) override;
  void OnStatement(const StatementRequest& request) override;

  mutable std::mutex mutex_;
  std::vector<RecordedStatement> calls_;
  std::vector<Text> connections_;
  ScopedObserver installed_;
};

// Makes the nth operation of a kind (counted from 1, from the moment of construction) fail with
// a provider error carrying `description`; every later one passes, unless `every_later` is set.
class ScopedFaultInjector : private StatementObserver {
 public:
  ScopedFaultInjector(Operation operation, std::int32_t nth, Text description,
                      bool every_later = false);
  ~ScopedFaultInjector() override;

  // How many operations of the kind have been seen.
  std::int32_t seen() const;

 private:
  void OnConnect(TextView connect_string) override;
  void OnStatement(const StatementRequest& request) override;
  void Count(Operation operation);

  Operation operation_;
  std::int32_t nth_;
  Text description_;
  bool every_later_;
  mutable std::mutex mutex_;
  std::int32_t seen_ = 0;
  ScopedObserver installed_;
};

// The source of the errors that the fault injector raises.
inline constexpr char16_t kInjectedFaultSource[] = u"Kalvune Fault Injector";

}  // namespace kalvune::ado
