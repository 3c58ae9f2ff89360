/*
 * Writes the suite's log. Each record gets time, process id and service added, is dumped as one
 * line of JSON, and is appended to the log file with one write under a process-wide lock. The
 * folder is worked out afresh from the environment on every call.
 */
#include "suite/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/automation/secret_mask.h"

namespace kalvune::suite {
namespace {

const char* EnvOrNull(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so the next place in the order is tried.
  return value && *value ? value : nullptr;
}

std::string UtcTimestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Milliseconds come from the same clock reading as the seconds; 7 ms formats as .007Z.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 40> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  std::array<char, 8> fraction{};
  std::snprintf(fraction.data(), fraction.size(), ".%03dZ", static_cast<int>(millis));
  return std::string(text.data(), length) + fraction.data();
}

}  // namespace

std::filesystem::path LogDirectory() {
  if (const char* dir = EnvOrNull("KALVUNE_LOG_DIR")) return dir;
  if (const char* state = EnvOrNull("XDG_STATE_HOME")) {
    return std::filesystem::path(state) / "kalvune";
  }
  if (const char* home = EnvOrNull("HOME")) {
    return std::filesystem::path(home) / ".local" / "state" / "kalvune";
  }
  return std::filesystem::temp_directory_path() / "kalvune-logs";
}

std::filesystem::path LogFilePath() { return LogDirectory() / "services.jsonl"; }

std::string LogText(TextView text) { return ToUtf8(MaskSecrets(text)); }

bool AppendLogRecord(TextView service, nlohmann::json record) {
  static std::mutex mutex;
  // These keys are assigned after the caller's fields, so they replace any the caller set.
  record["time"] = UtcTimestamp();
  record["pid"] = static_cast<long>(::getpid());
  record["service"] = ToUtf8(service);
  // With the replace handler, text that is not valid UTF-8 is replaced instead of making dump
  // throw.
  const std::string line =
      record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  const std::filesystem::path dir = LogDirectory();
  std::error_code ignored;
  // Only a folder made here is narrowed to its owner; a folder that the user chose keeps its mode.
  if (std::filesystem::create_directories(dir, ignored)) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
  }

  // The lock orders only the writers of this process.
  std::lock_guard lock(mutex);
  // Mode 0600 applies only when the file is created here; an existing file keeps its mode.
  const int fd =
      ::open(LogFilePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, line.data(), line.size());
  const bool closed = ::close(fd) == 0;
  // A short write and a failed close both report false.
  return written == static_cast<ssize_t>(line.size()) && closed;
}

}  // namespace kalvune::suite
