/*
 * Tests the log file helpers: how the log folder is chosen from the environment, and how
 * AppendLogRecord writes records. Each test sets the environment through ScopedEnv or
 * ScopedLogFolder, which put the old values back when they go out of scope, so the cases do not
 * affect each other. Records are read back one line at a time as JSON.
 */
#include "suite/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "suite/log_test_support.h"

namespace kalvune::suite {
namespace {

TEST(LogDirectoryTest, PrefersTheOwnVariableThenTheStateHomeThenHome) {
  struct Case {
    const char* own;
    const char* state;
    const char* home;
    std::filesystem::path dir;
  };
  // Each row sets all three variables, and nullptr means unset. The second row shows that an empty
  // own variable counts as unset, so the state home joined with "kalvune" is chosen.
  const std::vector<Case> cases = {
      {"/srv/log", "/state", "/home/u", "/srv/log"},
      {"", "/state", "/home/u", "/state/kalvune"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/state/kalvune"},
      {nullptr, nullptr, nullptr, std::filesystem::temp_directory_path() / "kalvune-logs"},
  };
  // The three ScopedEnv objects last only one iteration, so each row starts from the environment
  // that the previous row's destructors restored.
  for (const Case& c : cases) {
    ScopedEnv own("KALVUNE_LOG_DIR", c.own);
    ScopedEnv state("XDG_STATE_HOME", c.state);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(LogDirectory(), c.dir);
    EXPECT_EQ(LogFilePath(), c.dir / "services.jsonl");
  }
}

TEST(AppendLogRecordTest, AppendsOneJsonLinePerRecordReadableOnlyByItsOwner) {
  ScopedLogFolder log;
  ASSERT_TRUE(AppendLogRecord(u"Test.Service", {{"text", "first"}}));
  ASSERT_TRUE(AppendLogRecord(u"Test.Service", {{"text", "第二"}}));

  const std::vector<nlohmann::json> records = log.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["text"], "first");
  EXPECT_EQ(records[1]["text"], "第二");
  for (const nlohmann::json& record : records) {
    EXPECT_EQ(record["service"], "Test.Service");
    EXPECT_EQ(record["pid"], static_cast<long>(::getpid()));
    // The test checks only the length and the final Z, not every field of the timestamp.
    const std::string time = record["time"];
    EXPECT_EQ(time.size(), 24u) << time;  // 2026-01-02T03:04:05.678Z
    EXPECT_EQ(time.back(), 'Z');
  }
  struct stat info {};
  ASSERT_EQ(::stat(log.file().c_str(), &info), 0);
  // Only the owner's read and write bits may be set; group and others get no permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AppendLogRecordTest, FailsQuietlyWhenTheFolderCannotBeMade) {
  // New folders cannot be made under /proc, so creating the log folder fails and AppendLogRecord
  // answers false instead of raising.
  ScopedEnv own("KALVUNE_LOG_DIR", "/proc/kalvune-cannot-be-made");
  EXPECT_FALSE(AppendLogRecord(u"Test.Service", {{"text", "lost"}}));
}

TEST(AppendLogRecordTest, ConcurrentWritersNeverInterleaveTheirLines) {
  ScopedLogFolder log;
  constexpr int kThreads = 4;
  constexpr int kRecords = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        // The 300-character padding makes each line long. A line mixed with another would fail the
        // JSON parse in Records, and a lost one would leave the set short.
        AppendLogRecord(u"Test.Service",
                        {{"writer", t}, {"seq", i}, {"pad", std::string(300, 'x')}});
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  std::set<std::pair<int, int>> seen;
  for (const nlohmann::json& record : log.Records()) {
    seen.emplace(record["writer"].get<int>(), record["seq"].get<int>());
  }
  // 4 writers times 50 records gives 200 distinct (writer, seq) pairs; fewer means some records
  // went missing.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace kalvune::suite
