#include "tests/support/statement_recorder.h"

#include <mutex>

#include "platform/ado/pooled_session.h"

namespace kalvune::ado {

struct ScopedStatementRecorder::Log {
  mutable std::mutex mutex;
  std::vector<RecordedStatement> calls;
  std::vector<Text> connections;
};

namespace {

class RecordingProvider : public ProviderWrapper {
 public:
  RecordingProvider(std::shared_ptr<Provider> target, TextView opened_as,
                    std::shared_ptr<ScopedStatementRecorder::Log> log)
      : ProviderWrapper(std::move(target)), opened_as_(opened_as), log_(std::move(log)) {}

  PooledSession Open(TextView connect_string, TextView user, TextView password) override;

 private:
  Text opened_as_;
  std::shared_ptr<ScopedStatementRecorder::Log> log_;
};

}  // namespace

ScopedStatementRecorder::ScopedStatementRecorder()
    : log_(std::make_shared<Log>()), installed_(this) {}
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
}

std::shared_ptr<Provider> ScopedStatementRecorder::WrapProvider(std::shared_ptr<Provider> provider,
                                                                TextView connect_string) {
  return std::make_shared<RecordingProvider>(std::move(provider), connect_string, log_);
}

std::unique_ptr<Session> ScopedStatementRecorder::WrapSession(Session& session) {
  class RecordingSession : public SessionWrapper {
   public:
    RecordingSession(Session& target, std::shared_ptr<Log> log)
        : SessionWrapper(target), log_(std::move(log)) {}
    StatementResult Execute(const StatementRequest& request) override {
      RecordedStatement call{request.text, request.type, {}};
      for (const BoundParameter& parameter : request.parameters) {
        call.parameters.push_back(parameter.direction == adParamOutput ? Variant()
                                                                       : parameter.value);
      }
      {
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back(std::move(call));
      }
      return SessionWrapper::Execute(request);
    }

   private:
    std::shared_ptr<Log> log_;
  };
  return std::make_unique<RecordingSession>(session, log_);
}

PooledSession RecordingProvider::Open(TextView connect_string, TextView user, TextView password) {
  {
    std::lock_guard lock(log_->mutex);
    log_->connections.push_back(opened_as_);
  }
  return ProviderWrapper::Open(connect_string, user, password);
}

}  // namespace kalvune::ado
