#include "host/readiness.h"

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/ado/connection.h"
#include "platform/automation/error.h"
#include "platform/automation/secret_mask.h"

namespace kalvune::host {

// One open of one database. The thread that opens holds it with the check that waits for it,
// so a check that gives up at its deadline leaves the thread nothing dangling.
struct ReadinessCheck::Attempt {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::string failure;  // masked; empty when the database opened
};

namespace {

std::string Masked(TextView text) { return ToUtf8(MaskSecrets(text)); }

}  // namespace

nlohmann::json ReadinessReport::ToJson() const {
  nlohmann::json list = nlohmann::json::array();
  for (const DatabaseReadiness& database : databases) {
    list.push_back(
        {{"database", database.database}, {"ready", database.ready}, {"reason", database.reason}});
  }
  return {{"ready", ready}, {"databases", std::move(list)}};
}

void ReadinessCheck::OpenWithAdo(const Text& connect_string) {
  Ref<ado::Connection> connection = New<ado::Connection>();
  connection->Open(connect_string);
  connection->Close();
}

ReadinessCheck::ReadinessCheck(std::vector<Text> connect_strings,
                               std::chrono::milliseconds deadline, Opener opener)
    : connect_strings_(std::move(connect_strings)),
      deadline_(deadline),
      opener_(std::move(opener)) {}

ReadinessCheck::~ReadinessCheck() = default;

std::shared_ptr<ReadinessCheck::Attempt> ReadinessCheck::Start(const Text& connect_string) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Attempt>& pending = pending_[connect_string];
  if (pending) {
    std::lock_guard attempt_lock(pending->mutex);
    if (!pending->done) return pending;  // an earlier open still hangs: wait for it instead
  }
  pending = std::make_shared<Attempt>();
  std::thread([attempt = pending, opener = opener_, connect_string] {
    std::string failure;
    try {
      opener(connect_string);
    } catch (const AutomationError& error) {
      failure = Masked(error.description());
      if (failure.empty()) failure = "error " + std::to_string(error.number());
    } catch (const std::exception& error) {
      failure = Masked(FromUtf8(error.what()));
    }
    std::lock_guard attempt_lock(attempt->mutex);
    attempt->failure = std::move(failure);
    attempt->done = true;
    attempt->finished.notify_all();
  }).detach();
  return pending;
}

ReadinessReport ReadinessCheck::Check() {
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  std::vector<std::shared_ptr<Attempt>> attempts;
  for (const Text& connect_string : connect_strings_) attempts.push_back(Start(connect_string));

  ReadinessReport report;
  report.ready = true;
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    Attempt& attempt = *attempts[i];
    DatabaseReadiness database{Masked(connect_strings_[i]), false, {}};
    std::unique_lock lock(attempt.mutex);
    if (!attempt.finished.wait_until(lock, deadline, [&] { return attempt.done; })) {
      database.reason = "no answer within " + std::to_string(deadline_.count()) + " ms";
    } else if (!attempt.failure.empty()) {
      database.reason = attempt.failure;
    } else {
      database.ready = true;
    }
    report.ready = report.ready && database.ready;
    report.databases.push_back(std::move(database));
  }
  return report;
}

}  // namespace kalvune::host
