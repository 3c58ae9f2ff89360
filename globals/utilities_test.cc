/*
 * Table-driven checks of the shared text, number and date procedures. Each test fills a vector of
 * cases, runs the procedure on every row and streams the row's inputs into the failure message, so
 * a failing row names itself. Procedures that raise runtime errors are matched through
 * RaisesAutomationError with the expected error number. Expected dates come from DateSerial or the
 * local At helper. The tests share no state and can run in any order.
 */
#include "globals/utilities.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/automation/automation_testing.h"
#include "platform/automation/date.h"
#include "platform/automation/error.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune::globals {
namespace {

TEST(TrimSpacesTest, CountsAndRemovesTheRunAtOneEnd) {
  struct Case {
    const char16_t* text;
    bool from_start;
    std::int32_t count;
    const char16_t* rest;
  };
  // The tab and U+3000 rows show that only U+0020 belongs to the run. Trimming u"\t ab" from the
  // start removes nothing, because the tab ends the run at once. Trimming u"ab \t " from the end
  // removes one space and stops at the tab.
  const std::vector<Case> cases = {
      {u"  ab ", true, 2, u"ab "},
      {u"  ab ", false, 1, u"  ab"},
      {u"   ", true, 3, u""},
      {u"   ", false, 3, u""},
      {u"", true, 0, u""},
      {u"", false, 0, u""},
      {u"ab", true, 0, u"ab"},
      {u"\t ab", true, 0, u"\t ab"},
      {u"ab \t ", false, 1, u"ab \t"},
      {u" \u3000x", true, 1, u"\u3000x"},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh copy because TrimSpaces changes its argument in place; the second
    // expectation checks what is left.
    Text text = c.text;
    EXPECT_EQ(TrimSpaces(text, c.from_start), c.count) << ToUtf8(c.text) << c.from_start;
    EXPECT_EQ(text, Text(c.rest)) << ToUtf8(c.text) << c.from_start;
  }
}

TEST(IsValidCodeTest, AcceptsUpperCaseDigitsAndOptionalUnderscore) {
  struct Case {
    const char16_t* code;
    std::int32_t max_length;
    bool allow_underscore;
    bool valid;
  };
  // The one-character code "0" fails with or without underscores, while "00", "10" and "0A" pass,
  // so the rule is on the whole code and not on a leading zero. "ABC" fails at max_length 2 and
  // passes at 3, so the limit is inclusive; 0 and -1 both mean no limit. The fullwidth letter and
  // "@[" (the ASCII neighbours of A and Z) show that only ASCII A to Z count as letters.
  const std::vector<Case> cases = {
      {u"", 0, false, true},        {u"0", 0, false, false},    {u"0", 0, true, false},
      {u"00", 0, false, true},      {u"10", 0, false, true},    {u"0A", 0, false, true},
      {u"AB_1", 0, true, true},     {u"AB_1", 0, false, false}, {u"ab", 0, false, false},
      {u"ABC", 2, false, false},    {u"ABC", 3, false, true},   {u"ABC", 0, false, true},
      {u"ABC", -1, false, true},    {u"A B", 0, false, false},  {u"A-B", 0, true, false},
      {u"\uFF21", 0, false, false}, {u"Z9", 2, false, true},    {u"@[", 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidCode(c.code, c.max_length, c.allow_underscore), c.valid)
        << ToUtf8(c.code) << " max " << c.max_length << " underscore " << c.allow_underscore;
  }
}

// Twelve monthly periods, each starting on the 1st, except the twelfth on 15 December.
constexpr char16_t kMonthly[] = u"010102010301040105010601070108010901100111011215";
// Quarters: 1 January, 1 April, 1 July, 1 October.
constexpr char16_t kQuarters[] = u"0101040107011001";

TEST(PeriodStartDateTest, ReadsTheEntryAndCarriesPeriodsIntoOtherYears) {
  struct Case {
    std::int32_t year;
    const char16_t* table;
    std::int32_t per_year;
    std::int32_t period;
    int y, m, d;
  };
  // Periods past the year carry by whole years: with 12 per year, period 13 is entry 1 of 2022 and
  // 25 is entry 1 of 2023; with quarters, 6 is the second entry of 2022. The table rows rely on
  // DateSerial rolling dates over: "0431" gives 1 May, "1301" gives 1 January of the next year,
  // and "0229" in period 2 of 2020 falls in 2021 and becomes 1 March. The row " 2 3" shows that
  // digits padded with spaces still read as numbers.
  const std::vector<Case> cases = {
      {2021, kMonthly, 12, 1, 2021, 1, 1},  {2021, kMonthly, 12, 12, 2021, 12, 15},
      {2021, kMonthly, 12, 13, 2022, 1, 1}, {2021, kMonthly, 12, 25, 2023, 1, 1},
      {2021, kMonthly, 12, 14, 2022, 2, 1}, {2021, kQuarters, 4, 6, 2022, 4, 1},
      {2021, kQuarters, 4, -3, 2020, 1, 1}, {2021, kQuarters, 4, -7, 2019, 1, 1},
      {2021, kQuarters, 4, 4, 2021, 10, 1}, {2021, u"0431", 1, 1, 2021, 5, 1},
      {2021, u" 2 3", 1, 1, 2021, 2, 3},    {2021, u"1301", 1, 1, 2022, 1, 1},
      {2020, u"0229", 1, 2, 2021, 3, 1},
  };
  for (const Case& c : cases) {
    const Date date = PeriodStartDate(c.year, c.table, c.per_year, c.period);
    EXPECT_EQ(date, DateSerial(c.y, c.m, c.d))
        << ToUtf8(c.table) << " period " << c.period << " of " << c.per_year;
    // Comparing the serial with its own whole part checks that the date carries no time of day.
    EXPECT_EQ(date.days, static_cast<double>(static_cast<long long>(date.days)))
        << "no time of day";
  }
}

TEST(PeriodStartDateTest, RaisesTheRuntimeErrors) {
  struct Case {
    std::int32_t year;
    const char16_t* table;
    std::int32_t per_year;
    std::int32_t period;
    std::int32_t number;
  };
  // Quarters with per_year 5 ask for a fifth entry starting at character 16 of a 16-character
  // table, hence the type mismatch. Year 32767 with period 5 carries one year forward, to 32768,
  // past the 16-bit range.
  const std::vector<Case> cases = {
      {2021, kQuarters, 0, 1, error::kDivisionByZero},
      {2021, kQuarters, 4, 0, error::kInvalidArgument},
      {2021, kQuarters, 4, -2, error::kInvalidArgument},
      {2021, kQuarters, 5, 5, error::kTypeMismatch},  // entry past the end of the table
      {2021, u"01xx", 1, 1, error::kTypeMismatch},    // day not numeric
      {32767, kQuarters, 4, 5, error::kOverflow},     // year 32768
      {2021, kQuarters, 4, std::numeric_limits<std::int32_t>::min(), error::kOverflow},
  };
  for (const Case& c : cases) {
    EXPECT_THAT([&] { PeriodStartDate(c.year, c.table, c.per_year, c.period); },
                RaisesAutomationError(c.number))
        << ToUtf8(c.table) << " period " << c.period << " of " << c.per_year;
  }
  // A year that a date cannot hold fails as the date functions fail: DateSerial's invalid argument.
  EXPECT_THAT([] { PeriodStartDate(20000, kQuarters, 4, 1); },
              RaisesAutomationError(error::kInvalidArgument));
}

// An optional hour lets YearsBetween rows show how the time of day affects the count.
Date At(int y, int m, int d, int hour = 0) { return MakeDate({y, m, d, hour, 0, 0}); }

TEST(YearsBetweenTest, CountsForwardsAndBackwardsAsSpecifiedByItsTable) {
  struct Case {
    Date from;
    Date to;
    std::int32_t years;
  };
  // The time of day counts only backwards: from 2020-06-15 12:00 to 2021-06-15 06:00 is still one
  // year forwards, but six hours back on the same day is -1. A 29 February start has no
  // anniversary on 28 February 2021, so that gives 0, while 1 March gives 1. Backwards from
  // 2025-07-01 to 2000-01-01 the part year counts as a whole one: -26 against 25 forwards.
  const std::vector<Case> cases = {
      {At(2020, 6, 15), At(2021, 6, 15), 1},        {At(2020, 6, 15), At(2021, 6, 14), 0},
      {At(2021, 6, 15), At(2020, 6, 15), -1},       {At(2021, 6, 14), At(2020, 6, 15), -1},
      {At(2020, 2, 29), At(2021, 2, 28), 0},        {At(2020, 2, 29), At(2021, 3, 1), 1},
      {At(2020, 6, 15, 12), At(2021, 6, 15, 6), 1}, {At(2021, 6, 15, 12), At(2021, 6, 15, 6), -1},
      {At(2021, 6, 15), At(2021, 6, 15), 0},        {At(2000, 1, 1), At(2025, 7, 1), 25},
      {At(2025, 7, 1), At(2000, 1, 1), -26},        {At(2020, 2, 29), At(2024, 2, 29), 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YearsBetween(c.from, c.to), c.years) << c.from.days << " -> " << c.to.days;
  }
}

TEST(LosesPrecisionTest, TellsWhetherFifteenDigitsKeepTheValue) {
  struct Case {
    double value;
    bool loses;
  };
  // 999999999999999 has 15 digits and survives; 1234567890123456 has 16 and does not. 1/3 and 0.1
  // + 0.2 print as 15-digit decimals that read back to a different double. 1e20 and 1e-7 read back
  // exactly.
  const std::vector<Case> cases = {
      {0.1, false},
      {2.5, false},
      {0, false},
      {-7, false},
      {999999999999999.0, false},
      {123456789012345.0, false},
      {1.0 / 3, true},
      {0.1 + 0.2, true},
      {1234567890123456.0, true},
      {1e20, false},
      {1e-7, false},
      {2.0 / 3 * 1e-10, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LosesPrecision(c.value), c.loses) << c.value;
  }
}

TEST(SplitLastDotTest, SplitsAtTheLastDot) {
  struct Case {
    const char16_t* name;
    const char16_t* last;
    const char16_t* prefix;
  };
  const std::vector<Case> cases = {
      {u"a.b.c", u"c", u"a.b"}, {u"abc", u"abc", u""}, {u".x", u"x", u""},
      {u"x.", u"", u"x"},       {u"", u"", u""},       {u"dbo.t_Item", u"t_Item", u"dbo"},
  };
  for (const Case& c : cases) {
    // The prefix starts as "stale" so that each row shows it is overwritten, even with the empty
    // text when the name has no dot.
    Text prefix = u"stale";
    EXPECT_EQ(SplitLastDot(c.name, prefix), Text(c.last)) << ToUtf8(c.name);
    EXPECT_EQ(prefix, Text(c.prefix)) << ToUtf8(c.name);
  }
}

// The raw ticks carry four implied decimal places, as the rounding rows show: 25000 is 2.5.
Currency Amount(std::int64_t ticks) { return Currency{ticks}; }

TEST(RoundCurrencyTest, RoundsHalvesToEven) {
  struct Case {
    std::int64_t ticks;
    std::int16_t places;
    std::int64_t rounded;
  };
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, and likewise for negative
  // amounts. At two places 1.2350 gives 1.24 and 1.2250 gives 1.22, while 1.2251 goes up to 1.23.
  // At three places 1.2345 gives 1.234 and 1.2355 gives 1.236. Four or nine places return the
  // amount unchanged.
  const std::vector<Case> cases = {
      {25000, 0, 20000}, {35000, 0, 40000}, {-25000, 0, -20000}, {-35000, 0, -40000},
      {12350, 2, 12400}, {12250, 2, 12200}, {12251, 2, 12300},   {-12251, 2, -12300},
      {12349, 2, 12300}, {12345, 3, 12340}, {12355, 3, 12360},   {12345, 4, 12345},
      {12345, 9, 12345}, {26000, 0, 30000}, {4999, 0, 0},        {0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundCurrency(Amount(c.ticks), c.places), Amount(c.rounded))
        << c.ticks << " to " << c.places;
  }
}

TEST(RoundCurrencyTest, RaisesForNegativePlacesAndOverflow) {
  EXPECT_THAT([] { RoundCurrency(Amount(10000), -1); },
              RaisesAutomationError(error::kInvalidArgument));
  // Rounding the largest tick count to whole units would have to round up past the 64-bit maximum,
  // so it raises overflow.
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  EXPECT_THAT([&] { RoundCurrency(Amount(top), 0); }, RaisesAutomationError(error::kOverflow));
}

TEST(QuoteSqlTest, DoublesEveryApostropheAndNothingElse) {
  struct Case {
    const char16_t* text;
    const char16_t* quoted;
  };
  // Only U+0027 is doubled: double quotes and the typographic apostrophe U+2019 pass through
  // unchanged.
  const std::vector<Case> cases = {
      {u"it's", u"it''s"},
      {u"''", u"''''"},
      {u"", u""},
      {u"plain \"text\"", u"plain \"text\""},
      {u"'", u"''"},
      {u"a'b'c", u"a''b''c"},
      {u"\u2019", u"\u2019"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteSql(c.text), Text(c.quoted)) << ToUtf8(c.text);
}

TEST(AdoTypeToVarTypeTest, MapsTheListedTypesAndNothingElse) {
  struct Case {
    std::int32_t ado;
    std::int32_t var;
  };
  // Every row expecting 0 is a type without a mapping; among them are -1 and numbers next to
  // mapped ones.
  const std::vector<Case> cases = {
      {2, 2},   {3, 3},   {4, 4},   {5, 5},      {6, 6},      {7, 7},      {133, 7},
      {134, 7}, {135, 7}, {11, 11}, {14, 8},     {20, 8},     {129, 8},    {131, 8},
      {201, 8}, {202, 8}, {16, 17}, {128, 8209}, {204, 8209}, {205, 8209}, {0, 0},
      {17, 0},  {130, 0}, {200, 0}, {203, 0},    {-1, 0},     {12, 0},     {72, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(AdoTypeToVarType(c.ado), c.var) << c.ado;
}

}  // namespace
}  // namespace kalvune::globals
