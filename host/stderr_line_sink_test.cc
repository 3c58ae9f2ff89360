/*
 * Checks that StderrLineSink writes each spdlog message to standard error as one whole line. With
 * several threads logging at once, every line must keep spdlog's default "[time] [logger] [level]
 * message" form, carry no part of another message, and stay in its thread's order. A pattern set
 * on the sink must apply to every later message, from any thread. CapturedStderr points descriptor
 * 2 at a temporary file until Lines() or the destructor puts the real one back.
 */
#include "host/stderr_line_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace kalvune::host {
namespace {

// Standard error goes to a file for the life of this object.
class CapturedStderr {
 public:
  // mkstemp replaces the XXXXXX in place, so it gets a writable copy of the name, and path_ is
  // reset to the name it made.
  CapturedStderr() : path_(std::filesystem::temp_directory_path() / "kalvune-stderr-XXXXXX") {
    std::string name = path_.string();
    const int fd = ::mkstemp(name.data());
    path_ = name;
    // The duplicate keeps the real stderr reachable for Restore; fd is closed because descriptor 2
    // now holds the file open.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() {
    Restore();
    std::filesystem::remove(path_);
  }
  std::vector<std::string> Lines() {
    Restore();
    std::ifstream file(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

 private:
  // saved_ becomes -1, so calling Lines() and then the destructor restores only once.
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(StderrLineSinkTest, LinesFromManyThreadsArriveWholeAndFormatted) {
  CapturedStderr captured;
  auto logger = std::make_shared<spdlog::logger>("kalvune", std::make_shared<StderrLineSink>());
  // That is 4 × 500 = 2000 lines, each padded with 100 to 149 'x', so a torn or merged write
  // changes a line's tail.
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        logger->info("thread {} line {} {}", t, i, std::string(100 + i % 50, 'x'));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = captured.Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::map<int, int> next_line;  // each thread's lines in its own order
  for (const std::string& line : lines) {
    // "[2026-01-05 10:12:01.532] [kalvune] [info] thread T line N xxx..."
    int year, month, day, hour, minute, second, millis, thread, number, end = 0;
    // sscanf returns 9 because %n stores the offset after "line N " without being counted.
    ASSERT_EQ(
        std::sscanf(line.c_str(),
                    "[%4d-%2d-%2d %2d:%2d:%2d.%3d] [kalvune] [info] thread %d line %d %n", &year,
                    &month, &day, &hour, &minute, &second, &millis, &thread, &number, &end),
        9)
        << line;
    ASSERT_GT(end, 0) << line;
    EXPECT_EQ(line.find_first_not_of('x', static_cast<std::size_t>(end)), std::string::npos)
        << "a line holds part of another: " << line;
    EXPECT_EQ(line.size() - static_cast<std::size_t>(end), 100u + number % 50) << line;
    // next_line[thread] starts at 0, so each thread's lines must arrive as 0, 1, 2, ...
    EXPECT_EQ(number, next_line[thread]++) << line;
  }
}

TEST(StderrLineSinkTest, TakesAPatternForEveryThread) {
  CapturedStderr captured;
  auto sink = std::make_shared<StderrLineSink>();
  auto logger = std::make_shared<spdlog::logger>("kalvune", sink);
  logger->info("before");
  // The first line keeps the default pattern; %l prints warn as "warning".
  sink->set_pattern("%l: %v");
  std::thread([&] { logger->warn("on another thread"); }).join();
  logger->info("after");
  const std::vector<std::string> lines = captured.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[kalvune] [info] before"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "warning: on another thread");
  EXPECT_EQ(lines[2], "info: after");
}

}  // namespace
}  // namespace kalvune::host
