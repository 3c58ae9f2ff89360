/*
 * Tests the log service through the registry: the accepted argument counts, when the extra key
 * appears, the user and masked property string in each record, and the False answer when the log
 * folder cannot be made. kProps carries a password that must never reach the file.
 */
#include "suite/log_server.h"

#include <gtest/gtest.h>

#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "suite/log_test_support.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune::suite {
namespace {

constexpr char16_t kProps[] =
    u"ConnectString={Driver=PostgreSQL Unicode;Server=db;Uid=app;Pwd=pa55word};UserID=7;"
    u"Language=CHS";

// Registers and creates a new instance on every call, so each WriteLog goes through the full
// late-bound path.
Variant WriteLog(std::vector<Variant> args) {
  RegisterLogServer();
  return CallMember(com::CreateObject(u"Oskrun.LogServer"), u"WriteLog", args);
}

TEST(LogServerTest, WritesThreeArgumentsWithoutExtraAndFourWithIt) {
  ScopedLogFolder log;
  EXPECT_TRUE(IsTrue(WriteLog({Variant(kProps), Variant(u"posted"), Variant(std::int32_t{42})})));
  // An empty fourth argument still produces an "extra" key, unlike the three-argument call before
  // it.
  EXPECT_TRUE(IsTrue(
      WriteLog({Variant(kProps), Variant(u"posted"), Variant(std::int32_t{43}), Variant(u"")})));
  EXPECT_TRUE(IsTrue(WriteLog(
      {Variant(kProps), Variant(u"过账"), Variant(std::int32_t{-1}), Variant(u"voucher 12")})));

  const std::vector<nlohmann::json> records = log.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_FALSE(records[0].contains("extra"));
  EXPECT_EQ(records[0]["number"], 42);
  EXPECT_EQ(records[1]["extra"], "");
  EXPECT_EQ(records[2]["extra"], "voucher 12");
  EXPECT_EQ(records[2]["text"], "过账");
  EXPECT_EQ(records[2]["number"], -1);
  for (const nlohmann::json& record : records) {
    EXPECT_EQ(record["service"], "Oskrun.LogServer");
    EXPECT_EQ(record["user"], "7");
    // Only the password inside the braces is masked; the rest of the connect string, UserID and
    // Language stay as written.
    EXPECT_EQ(record["props"],
              "ConnectString={Driver=PostgreSQL Unicode;Server=db;Uid=app;Pwd=***};UserID=7;"
              "Language=CHS");
  }
  EXPECT_EQ(log.Contents().find("pa55word"), std::string::npos);
}

TEST(LogServerTest, RejectsOtherArgumentCounts) {
  ScopedLogFolder log;
  // 0, 2 and 5 cover no arguments, one too few and one too many.
  for (std::size_t count : {0u, 2u, 5u}) {
    std::vector<Variant> args(count, Variant(u"x"));
    EXPECT_THAT([&] { WriteLog(args); }, RaisesAutomationError(error::kWrongArgumentCount))
        << count;
  }
  // A rejected call must leave the log file empty.
  EXPECT_TRUE(log.Contents().empty());
}

TEST(LogServerTest, AnswersFalseWhenTheLogCannotBeWritten) {
  // New folders cannot be made under /proc, so the call answers False instead of raising.
  ScopedEnv own("KALVUNE_LOG_DIR", "/proc/kalvune-cannot-be-made");
  EXPECT_EQ(WriteLog({Variant(kProps), Variant(u"lost"), Variant(std::int32_t{1})}),
            Variant(false));
}

}  // namespace
}  // namespace kalvune::suite
