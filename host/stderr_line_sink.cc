/*
 * Formats each message with a per-thread clone of the sink's formatter and writes the line to
 * standard error, looping over partial writes. set_pattern and set_formatter replace the shared
 * formatter under the mutex and bump generation_, which makes each thread clone it again on its
 * next message.
 */
#include "host/stderr_line_sink.h"

#include <spdlog/pattern_formatter.h>
#include <unistd.h>

#include <cerrno>

namespace kalvune::host {

StderrLineSink::StderrLineSink() : formatter_(std::make_unique<spdlog::pattern_formatter>()) {}

void StderrLineSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void StderrLineSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  const std::lock_guard lock(mutex_);
  formatter_ = std::move(formatter);
  ++generation_;
}

spdlog::formatter& StderrLineSink::ThreadFormatter() {
  struct Copy {
    const StderrLineSink* sink = nullptr;
    std::uint64_t generation = 0;
    std::unique_ptr<spdlog::formatter> formatter;
  };
  thread_local Copy copy;
  // A thread keeps one copy keyed by sink and generation, so switching sinks or changing the
  // formatter clones again.
  if (copy.sink != this || copy.generation != generation_) {
    const std::lock_guard lock(mutex_);
    copy = {this, generation_, formatter_->clone()};
  }
  return *copy.formatter;
}

void StderrLineSink::log(const spdlog::details::log_msg& message) {
  spdlog::memory_buf_t line;
  ThreadFormatter().format(message, line);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    // After an error other than EINTR, or a zero-byte write, the rest of the line is dropped.
    if (written <= 0) return;  // nowhere to log to: the request is served all the same
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace kalvune::host
