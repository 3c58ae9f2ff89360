// The log sink of `kalvune serve`: each line goes to standard error in one write(2), without a
// lock in the process.
//
// The host logs one line per request, from every event loop. spdlog's own standard-error sinks
// hold a process-wide mutex across each write, a system call, so the loops queued for it and woke
// each other on every request: the first cause of thread wake-ups on a busy host. One write of a
// whole line needs no lock: the kernel keeps a write to a pipe (under 4 KiB), a socket or a file
// in append mode whole. Each thread formats with a copy of the sink's formatter of its own.
#pragma once

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace kalvune::host {

class StderrLineSink final : public spdlog::sinks::sink {
 public:
  StderrLineSink();

  void log(const spdlog::details::log_msg& message) override;
  void flush() override {}
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  // The calling thread's copy of the formatter.
  spdlog::formatter& ThreadFormatter();

  std::mutex mutex_;  // guards formatter_, which threads copy when it changes
  std::unique_ptr<spdlog::formatter> formatter_;
  std::atomic<std::uint64_t> generation_{1};  // changes with the formatter
};

}  // namespace kalvune::host
