/*
 * A table-driven test of the argument checks. Each case runs one check and either expects it to
 * return true or expects it to raise an automation error with source "Server" and the case's
 * number and description. A tab counts as text, because only U+0020 is trimmed.
 */
#include "indicators/argument_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/automation/error.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

// One check call with its expected outcome. The call is wrapped in a function so that the matcher
// can run it and catch what it raises.
struct CheckCase {
  const char* name;
  std::function<bool()> check;
  // 0 when the value passes.
  std::int32_t number;
  const char16_t* description;
};

TEST(CheckTest, EdgeCases) {
  const std::vector<CheckCase> cases = {
      {"connect string of three spaces", [] { return CheckConnectString(u"   "); },
       static_cast<std::int32_t>(0x800403E9u), u"Connect String is Null!"},
      {"empty connect string", [] { return CheckConnectString(u""); }, -2147220503,
       u"Connect String is Null!"},
      {"connect string of one tab", [] { return CheckConnectString(u"\t"); }, 0, nullptr},
      {"connect string", [] { return CheckConnectString(u" a "); }, 0, nullptr},
      {"user id 0", [] { return CheckUserID(0); }, 0, nullptr},
      {"user id -1", [] { return CheckUserID(-1); }, -2147220502, u"UserID < 0"},
      {"class id 0", [] { return CheckUserRptClassID(0); }, -2147220502, u"UserRptClassID <= 0"},
      {"class id -7", [] { return CheckUserRptClassID(-7); }, -2147220502, u"UserRptClassID <= 0"},
      {"class id 1", [] { return CheckUserRptClassID(1); }, 0, nullptr},
      {"blank class name", [] { return CheckClassName(u"  "); }, -2147220501,
       u"Class Name is Null!"},
      {"class name", [] { return CheckClassName(u"CZB"); }, 0, nullptr},
      {"blank report name", [] { return CheckReportName(u""); },
       static_cast<std::int32_t>(0x800403F5u), u"Report Name is Null!"},
      {"report name of a tab", [] { return CheckReportName(u"\t"); }, 0, nullptr},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a passing value may return. A failing check is not expected to return at all.
    if (c.number == 0) {
      EXPECT_TRUE(c.check());
      continue;
    }
    // The numbers appear both as hex and as signed decimals. For example, 0x800403E9 is 0x80040000
    // + 1001 (kConnectStringIsNull), which is the same 32 bits as -2147220503.
    EXPECT_THAT(c.check, RaisesAutomationError(c.number, u"Server", c.description));
    // FailureCode must give back the same 32 bits as an unsigned value, so -2147220503 becomes
    // 0x800403E9.
    EXPECT_EQ(FailureCode(c.number), static_cast<std::uint32_t>(c.number));
  }
}

}  // namespace
}  // namespace kalvune
