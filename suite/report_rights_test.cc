/*
 * Tests HaveVoke against a temporary database seeded with one access row per user. The tests check
 * the bitmask rule, the rejection of bad user ids before any query, the bound parameters the query
 * uses, and the late-bound call by prog id. Props wraps the database's connect string in braces so
 * that its own semicolons survive parsing.
 */
#include "suite/report_rights.h"

#include <gtest/gtest.h>

#include "platform/com/class_registry.h"
#include "tests/support/statement_recorder.h"
#include "tests/support/test_databases.h"

namespace kalvune::suite {
namespace {

class ReportRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Users 1 to 6 each differ in one respect from the checked case (type 137, id 1, right 8192).
    // Example: user 2's mask 12288 holds 8192 plus 4096. User 7 has no row.
    database_.RunSql(
        "insert into t_UserAccess (FUserID, FObjectType, FObjectID, FAccessMask) values "
        "(1, 137, 1, 8192), (2, 137, 1, 12288), (3, 137, 1, 4096), (4, 137, 2, 8192), "
        "(5, 138, 1, 8192), (6, 137, 1, 0)");
  }

  Text Props(const char16_t* user) const {
    return u"ConnectString={" + database_.ConnectString() + u"};UserID=" + user;
  }

  testing::TempSqliteDatabase database_;
};

TEST_F(ReportRightsTest, GrantsOnlyWhenARowHoldsEveryBitOfTheRight) {
  const struct {
    const char16_t* user;
    bool granted;
  } cases[] = {
      {u"1", true},     // exactly the right
      {u"2", true},     // the right among others
      {u"3", false},    // another right
      {u"4", false},    // another object
      {u"5", false},    // another object type
      {u"6", false},    // a null mask
      {u"7", false},    // no row at all
      {u"1.5", false},  // no whole number
      {u"x", false},   {u"", false},
  };
  ReportRights rights;
  for (const auto& c : cases) {
    EXPECT_EQ(rights.HaveVoke(Props(c.user), 137, 1, 8192), c.granted) << ToUtf8(c.user);
  }
  // A property string with no ConnectString answers false rather than raising.
  EXPECT_FALSE(rights.HaveVoke(u"UserID=1", 137, 1, 8192)) << "no database named";
}

TEST_F(ReportRightsTest, ReadsWithBoundParametersOnly) {
  ado::ScopedStatementRecorder recorder;
  ReportRights rights;
  // A user id holding SQL text does not parse as a number, so HaveVoke answers false and no
  // statement is recorded.
  EXPECT_FALSE(rights.HaveVoke(Props(u"1 or 1=1"), 137, 1, 8192));
  EXPECT_TRUE(recorder.statements().empty()) << "a user id that is no number reads nothing";
  rights.HaveVoke(Props(u"2"), 137, 1, 8192);
  const std::vector<ado::RecordedStatement> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text,
            u"Select FAccessMask from t_UserAccess where FUserID=? and FObjectType=? and "
            u"FObjectID=?");
  // The parameters arrive as int32 values in the order of the ? marks.
  EXPECT_EQ(calls[0].parameters,
            (std::vector<Variant>{Variant(std::int32_t{2}), Variant(std::int32_t{137}),
                                  Variant(std::int32_t{1})}));
}

TEST_F(ReportRightsTest, AnswersLateBoundCallsByProgIdWithABoolean) {
  RegisterReportRights();
  // The prog id is written in lower case here, and the test expects creation to succeed anyway.
  const Ref<Object> rights = com::CreateObject(u"pelmar.pelmarinfo");
  // The arguments are 16-bit integers, so the call also exercises the ToInt32 conversions in
  // Invoke.
  std::vector<Variant> args{Variant(Props(u"1")), Variant(std::int16_t{137}),
                            Variant(std::int16_t{1}), Variant(std::int16_t{8192})};
  EXPECT_EQ(CallMember(rights, u"HaveVoke", args), Variant(true));
  // The first argument must be left as it was after the call.
  EXPECT_EQ(args[0], Variant(Props(u"1")));
  args[0] = Variant(Props(u"3"));
  EXPECT_EQ(CallMember(rights, u"HaveVoke", args), Variant(false));
}

}  // namespace
}  // namespace kalvune::suite
