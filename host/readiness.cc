/*
 * Runs a fixed set of checker threads over a shared State guarded by one mutex. Each checker takes
 * the next due database in round-robin order, marks it in_check, opens it with the lock released,
 * then records the outcome, adjusts the unready count and wakes the others. Summary and Databases
 * only read the State under the lock, also counting as unready any database whose check in
 * progress has passed the deadline. The State is held by shared_ptr so that a checker stuck in an
 * open can be detached by the destructor and still find the State alive. Nothing is checked before
 * Start is called.
 */
#include "host/readiness.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/ado/provider_registry.h"
#include "platform/automation/error.h"
#include "platform/automation/secret_mask.h"

namespace kalvune::host {

namespace {

using Clock = std::chrono::steady_clock;

// Failure texts and connect strings both pass through here, so secrets never reach a stored reason
// or name.
std::string Masked(TextView text) { return ToUtf8(MaskSecrets(text)); }

}  // namespace

// What the checkers and the readers share.
struct ReadinessMonitor::State {
  // One entry per connect string, in the order given; in_check keeps a second checker off a
  // database whose open has not returned.
  struct Database {
    Text connect_string;
    std::string masked;
    bool checked = false;
    bool ready = false;
    bool in_check = false;
    int failures = 0;  // checks failed in a row
    std::string reason;
    Clock::time_point checked_at{};
  };
  // A check in progress.
  struct Checking {
    // Meaningful only while active is set; Overdue checks active before the deadline matters.
    std::size_t database = 0;
    Clock::time_point started{};
    bool active = false;
    // Tells the destructor which checker is inside the opener and must be detached rather than
    // joined.
    bool in_open = false;
  };

  Options options;
  Opener opener;
  mutable std::mutex mutex;
  std::condition_variable wake;  // stopping, or a database due
  std::vector<Database> databases;
  std::vector<Checking> checking;  // one per checker
  std::size_t next = 0;            // the database the next free checker takes
  // Starts at the number of databases, since none is ready before its first pass; Check adjusts it
  // on each change of state.
  int unready = 0;                 // databases whose last check failed, or that none ended yet
  bool stopping = false;

  // True when the check in progress has passed the deadline.
  bool Overdue(const Checking& check, Clock::time_point now) const {
    return check.active && now - check.started > options.deadline;
  }
};

nlohmann::json ReadinessSummary::ToJson() const {
  return {{"ready", ready}, {"databases", databases}, {"unready", unready}};
}

nlohmann::json ReadinessDetailJson(const ReadinessSummary& summary,
                                   const std::vector<DatabaseReadiness>& databases) {
  nlohmann::json list = nlohmann::json::array();
  for (const DatabaseReadiness& database : databases) {
    nlohmann::json item = {
        {"database", database.database}, {"ready", database.ready}, {"reason", database.reason}};
    // The age is given only after a check has ended, in seconds as a fraction: 1500 ms becomes
    // 1.5.
    if (database.checked) {
      item["checkedSecondsAgo"] = std::chrono::duration<double>(database.age).count();
    }
    list.push_back(std::move(item));
  }
  return {{"ready", summary.ready}, {"databases", std::move(list)}};
}

std::chrono::milliseconds ReadinessMonitor::RetryDelay(int failures, const Options& options) {
  // Zero or fewer failures means the last check passed.
  if (failures <= 0) return options.interval;
  // A first_retry of zero becomes 1 ms so that the doubling below can grow.
  std::chrono::milliseconds delay = std::max(options.first_retry, std::chrono::milliseconds(1));
  // With an interval of 10 s and a first_retry of 100 ms, 3 failures double twice to 400 ms, and 8
  // failures reach 12800 ms, which is cut to 10 s. The loop stops once delay reaches the interval,
  // so large counts take few steps.
  for (int n = 1; n < failures && delay < options.interval; ++n) delay *= 2;
  return std::min(delay, options.interval);
}

void ReadinessMonitor::OpenOutsideThePool(const Text& connect_string) {
  const ado::ProviderChoice choice = ado::ProviderRegistry::Instance().Choose(connect_string);
  choice.provider->Connect(choice.connect_string, {}, {});  // closed as it goes
}

ReadinessMonitor::ReadinessMonitor(std::vector<Text> connect_strings, Options options,
                                   Opener opener)
    : state_(std::make_shared<State>()) {
  state_->options = options;
  state_->opener = std::move(opener);
  for (Text& connect_string : connect_strings) {
    State::Database& database = state_->databases.emplace_back();
    database.masked = Masked(connect_string);
    database.connect_string = std::move(connect_string);
  }
  state_->unready = static_cast<int>(state_->databases.size());
  // There is at least one checker but never more than there are databases, so with no databases no
  // thread starts.
  state_->checking.resize(
      std::min(state_->databases.size(), static_cast<std::size_t>(std::max(1, options.checkers))));
}

void ReadinessMonitor::Start() {
  // A second call starts nothing.
  if (!checkers_.empty()) return;
  for (std::size_t i = 0; i < state_->checking.size(); ++i) {
    // Each thread holds its own copy of the shared_ptr, which keeps State alive after the monitor
    // is gone.
    checkers_.emplace_back([state = state_, i] { Check(state, i); });
  }
}

ReadinessMonitor::~ReadinessMonitor() {
  std::vector<bool> in_open;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // in_open is copied under the lock, so the choice to detach matches each checker's state at
    // the moment stopping was set.
    for (const State::Checking& check : state_->checking) in_open.push_back(check.in_open);
  }
  // Wakes checkers waiting for a due database so they see stopping and return.
  state_->wake.notify_all();
  // A checker inside an open that hangs keeps the state it shares, and ends when the open does.
  for (std::size_t i = 0; i < checkers_.size(); ++i) {
    if (in_open[i]) {
      checkers_[i].detach();
    } else {
      checkers_[i].join();
    }
  }
}

void ReadinessMonitor::Check(const std::shared_ptr<State>& state, std::size_t checker) {
  State& s = *state;
  std::unique_lock lock(s.mutex);
  while (!s.stopping) {
    // The databases take turns; one whose check still runs (it hangs) is passed over.
    std::optional<std::size_t> due;
    Clock::time_point earliest = Clock::time_point::max();
    for (std::size_t n = 0; n < s.databases.size() && !due; ++n) {
      // The search starts at next and wraps: with three databases and next at 2, the order is 2,
      // 0, 1.
      const std::size_t index = (s.next + n) % s.databases.size();
      const State::Database& database = s.databases[index];
      if (database.in_check) continue;
      const Clock::time_point due_at =
          database.checked ? database.checked_at + RetryDelay(database.failures, s.options)
                           : Clock::time_point::min();
      if (due_at <= Clock::now()) {
        due = index;
        // next may equal the number of databases; the modulo above wraps it.
        s.next = index + 1;
      } else {
        earliest = std::min(earliest, due_at);
      }
    }
    if (!due) {
      if (earliest == Clock::time_point::max()) {
        s.wake.wait(lock);  // every database is being checked: one of them ends first
      } else {
        // Sleeps until the earliest database is due, unless an ended check or stopping wakes it
        // first.
        s.wake.wait_until(lock, earliest);
      }
      continue;
    }
    State::Database& database = s.databases[*due];
    State::Checking& check = s.checking[checker];
    database.in_check = true;
    // Marked before unlocking, so other checkers skip this database and readers can see its
    // deadline running.
    check = {*due, Clock::now(), true, true};
    // A copy is taken so the open needs no lock.
    const Text connect_string = database.connect_string;
    // The open runs unlocked, so a slow database blocks neither the other checkers nor the
    // readers.
    lock.unlock();

    std::string failure;
    try {
      s.opener(connect_string);
    } catch (const AutomationError& error) {
      failure = Masked(error.description());
      // An error without a description still gets a reason, so an empty reason keeps meaning
      // ready.
      if (failure.empty()) failure = "error " + std::to_string(error.number());
    } catch (const std::exception& error) {
      failure = Masked(FromUtf8(error.what()));
    }

    lock.lock();
    const Clock::time_point now = Clock::now();
    // An open that succeeded but took longer than the deadline still counts as failed, matching
    // what readers were shown meanwhile.
    if (failure.empty() && s.Overdue(check, now)) {
      failure = "no answer within " + std::to_string(s.options.deadline.count()) + " ms";
    }
    check.active = check.in_open = false;
    const bool was_ready = database.checked && database.ready;
    database.in_check = false;
    database.checked = true;
    database.checked_at = now;
    database.ready = failure.empty();
    database.failures = database.ready ? 0 : database.failures + 1;
    database.reason = std::move(failure);
    // unready drops by one when a database becomes ready, rises by one when a ready one fails, and
    // is otherwise unchanged. A database never checked was counted as unready from the start, so
    // its first failure leaves the count as it is.
    s.unready += (was_ready ? 0 : -1) + (database.ready ? 0 : 1);
    s.wake.notify_all();  // another checker may wait for this database to be due
  }
}

ReadinessSummary ReadinessMonitor::Summary() const {
  const State& s = *state_;
  const std::lock_guard lock(s.mutex);
  ReadinessSummary summary;
  summary.databases = static_cast<int>(s.databases.size());
  summary.unready = s.unready;
  // A database whose check hangs past the deadline is not ready, whatever it was before.
  const Clock::time_point now = Clock::now();
  for (const State::Checking& check : s.checking) {
    const State::Database& database = s.databases[check.database];
    // Only a database counted as ready is added, since a failed or unchecked one is already in
    // unready.
    if (s.Overdue(check, now) && database.checked && database.ready) ++summary.unready;
  }
  summary.ready = summary.unready == 0;
  return summary;
}

std::vector<DatabaseReadiness> ReadinessMonitor::Databases() const {
  const State& s = *state_;
  const std::lock_guard lock(s.mutex);
  const Clock::time_point now = Clock::now();
  std::vector<DatabaseReadiness> databases;
  databases.reserve(s.databases.size());
  for (const State::Database& database : s.databases) {
    DatabaseReadiness readiness{
        database.masked, database.checked, database.ready, database.reason, {}};
    if (database.checked) {
      readiness.age =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - database.checked_at);
    } else {
      readiness.reason = "not checked yet";
    }
    databases.push_back(std::move(readiness));
  }
  // An overdue check overrides what the last check found, so a hanging database shows as failed
  // with the deadline as its reason.
  for (const State::Checking& check : s.checking) {
    if (!s.Overdue(check, now)) continue;
    DatabaseReadiness& hanging = databases[check.database];
    hanging.checked = true;
    hanging.ready = false;
    hanging.reason = "no answer within " + std::to_string(s.options.deadline.count()) + " ms";
  }
  return databases;
}

}  // namespace kalvune::host
