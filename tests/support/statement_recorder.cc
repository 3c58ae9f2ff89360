/*
 * Records what the data access layer does by wrapping each layer it passes through: installed_
 * wraps every provider in a RecordingProvider, whose Connect logs the connect string and wraps the
 * new session in a RecordingSession. That session's Execute adds a RecordedStatement and wraps the
 * returned rows in a RecordingRows, which adds each row read to that same entry. All wrappers
 * share one Log through shared_ptr, and every access to it holds its mutex. The cleared count lets
 * Clear run while old row streams are still open.
 */
#include "tests/support/statement_recorder.h"

#include <cstdint>
#include <mutex>

namespace kalvune::ado {

struct ScopedStatementRecorder::Log {
  mutable std::mutex mutex;
  std::vector<RecordedStatement> calls;
  std::vector<Text> connections;
  std::uint64_t cleared =
      0;  // how often Clear emptied the log: rows of calls before it are not kept
};

namespace {

using Log = ScopedStatementRecorder::Log;

// Keeps the rows of the statement at `call` in the log as they are read.
class RecordingRows : public RowStreamWrapper {
 public:
  RecordingRows(std::unique_ptr<RowStream> target, std::shared_ptr<Log> log, std::size_t call,
                std::uint64_t cleared)
      : RowStreamWrapper(std::move(target)), log_(std::move(log)), call_(call), cleared_(cleared) {}

  bool Next(std::vector<Variant>& row) override {
    if (!RowStreamWrapper::Next(row)) return false;
    std::lock_guard lock(log_->mutex);
    // Rows are stored only if no Clear ran since the statement was sent. Otherwise call_ is a
    // stale index: after Clear a new statement may take index 0, and an old stream for index 3
    // would write past the end or into the wrong entry.
    if (log_->cleared == cleared_) log_->calls[call_].rows.push_back(row);
    return true;
  }

 private:
  std::shared_ptr<Log> log_;
  std::size_t call_;
  std::uint64_t cleared_;
};

class RecordingSession : public SessionWrapper {
 public:
  RecordingSession(std::unique_ptr<Session> target, std::shared_ptr<Log> log)
      : SessionWrapper(std::move(target)), log_(std::move(log)) {}

  StatementResult Execute(const StatementRequest& request) override {
    RecordedStatement call{request.text, request.type, {}, {}};
    for (const BoundParameter& parameter : request.parameters) {
      // Output parameters carry no input value, so Empty keeps each position in line with
      // request.parameters.
      call.parameters.push_back(parameter.direction == adParamOutput ? Variant() : parameter.value);
    }
    std::size_t index;
    std::uint64_t cleared;
    {
      std::lock_guard lock(log_->mutex);
      index = log_->calls.size();
      cleared = log_->cleared;
      log_->calls.push_back(std::move(call));
    }
    // The entry is logged before the statement runs and outside the lock, so a statement that
    // throws is still recorded and other threads are not blocked while it runs.
    StatementResult result = SessionWrapper::Execute(request);
    if (result.rows) {
      result.rows = std::make_unique<RecordingRows>(std::move(result.rows), log_, index, cleared);
    }
    return result;
  }

 private:
  std::shared_ptr<Log> log_;
};

class RecordingProvider : public ProviderWrapper {
 public:
  RecordingProvider(std::shared_ptr<Provider> target, std::shared_ptr<Log> log)
      : ProviderWrapper(std::move(target)), log_(std::move(log)) {}

  std::unique_ptr<Session> Connect(TextView connect_string, TextView user,
                                   TextView password) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->connections.emplace_back(connect_string);
    }
    return std::make_unique<RecordingSession>(
        ProviderWrapper::Connect(connect_string, user, password), log_);
  }

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace

ScopedStatementRecorder::ScopedStatementRecorder()
    : log_(std::make_shared<Log>()), installed_([log = log_](std::shared_ptr<Provider> provider) {
        return std::make_shared<RecordingProvider>(std::move(provider), log);
      }) {}

ScopedStatementRecorder::~ScopedStatementRecorder() = default;

std::vector<Text> ScopedStatementRecorder::statements() const {
  std::lock_guard lock(log_->mutex);
  std::vector<Text> texts;
  texts.reserve(log_->calls.size());
  for (const RecordedStatement& call : log_->calls) texts.push_back(call.text);
  return texts;
}

std::vector<RecordedStatement> ScopedStatementRecorder::calls() const {
  std::lock_guard lock(log_->mutex);
  return log_->calls;
}

std::vector<Text> ScopedStatementRecorder::connections() const {
  std::lock_guard lock(log_->mutex);
  return log_->connections;
}

void ScopedStatementRecorder::Clear() {
  std::lock_guard lock(log_->mutex);
  log_->calls.clear();
  log_->connections.clear();
  // Bumping the count detaches row streams opened before this call; see RecordingRows::Next.
  ++log_->cleared;
}

}  // namespace kalvune::ado
