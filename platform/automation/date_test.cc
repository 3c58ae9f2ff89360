/*
 * Tests the date arithmetic by turning results back into calendar fields with SplitDate and
 * comparing every field. They cover rollover in DateSerial and its year limits, serial day
 * numbers, rounding and negative dates in SplitDate, the range limits, MakeDate round trips and
 * its time checks, DateOnly, and how much of an ISO text the readers accept. Two helpers compare
 * CivilTime values field by field and print them for failure messages.
 */
#include "platform/automation/date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/automation/automation_testing.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

// CivilTime declares no equality operator, so all six fields are compared here.
bool SameTime(const CivilTime& a, const CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

std::string Show(const CivilTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buffer;
}

TEST(DateTest, DateSerialRollsOverMonthsAndDays) {
  struct Case {
    int year, month, day;
    CivilTime expected;
  };
  // 2024 is a leap year, so 2024-01-366 is December 31. 1900 is not a leap year, so 1900-02-29
  // rolls over to March 1, while 2000 is a leap year and keeps February 29.
  const std::vector<Case> cases = {
      {2024, 2, 29, {2024, 2, 29}}, {2023, 2, 29, {2023, 3, 1}},    {2024, 13, 1, {2025, 1, 1}},
      {2024, 25, 1, {2026, 1, 1}},  {2024, 0, 1, {2023, 12, 1}},    {2024, -1, 1, {2023, 11, 1}},
      {2024, 1, 0, {2023, 12, 31}}, {2024, 3, 0, {2024, 2, 29}},    {2024, 1, -1, {2023, 12, 30}},
      {2024, 4, 31, {2024, 5, 1}},  {2024, 1, 366, {2024, 12, 31}}, {1900, 2, 29, {1900, 3, 1}},
      {2000, 2, 29, {2000, 2, 29}}, {100, 1, 1, {100, 1, 1}},       {9999, 12, 31, {9999, 12, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
    // Splits the result back into fields, so the rollover is checked as a calendar date.
    const CivilTime got = SplitDate(DateSerial(c.year, c.month, c.day));
    EXPECT_TRUE(SameTime(got, c.expected)) << Show(got);
  }
}

TEST(DateTest, DateSerialCountsDaysFromTheEpoch) {
  // 1899-12-30 is day 0, so 1900-01-01 is 2 and 1899-12-29 is -1. The two ends of the range are
  // the days just inside the bounds of DateFromDays.
  const std::vector<std::pair<Date, double>> cases = {
      {DateSerial(1899, 12, 30), 0},    {DateSerial(1900, 1, 1), 2},
      {DateSerial(2023, 3, 15), 45000}, {DateSerial(1899, 12, 29), -1},
      {DateSerial(100, 1, 1), -657434}, {DateSerial(9999, 12, 31), 2958465},
  };
  for (const auto& [date, days] : cases) EXPECT_EQ(date.days, days);
}

TEST(DateTest, DateSerialOutsideTheYears100To9999IsInvalid) {
  // Each case leaves the range only after the rollover: 9999-12-32 and 9999-13-1 land in the year
  // 10000, and 100-1-0 lands in the year 99.
  const std::vector<std::vector<int>> cases = {
      {99, 12, 31}, {10000, 1, 1}, {9999, 12, 32}, {100, 1, 0}, {9999, 13, 1}, {-5, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { DateSerial(c[0], c[1], c[2]); },
                RaisesAutomationError(error::kInvalidArgument))
        << c[0] << "-" << c[1] << "-" << c[2];
  }
}

TEST(DateTest, SplitDateRoundsToTheSecondAndKeepsTheTimeOfNegativeDates) {
  // -0.5 and 0.5 both mean noon of day 0, because the fraction of a negative date counts away from
  // zero. The cases near .9999999 round up to the next midnight.
  const std::vector<std::pair<double, CivilTime>> cases = {
      {0.5, {1899, 12, 30, 12, 0, 0}},        {-0.5, {1899, 12, 30, 12, 0, 0}},
      {-1.25, {1899, 12, 29, 6, 0, 0}},       {-1.75, {1899, 12, 29, 18, 0, 0}},
      {45000.75, {2023, 3, 15, 18, 0, 0}},    {45000.9999999, {2023, 3, 16, 0, 0, 0}},
      {-1.9999999, {1899, 12, 30, 0, 0, 0}},  {1.4 / 86400, {1899, 12, 30, 0, 0, 1}},
      {1.6 / 86400, {1899, 12, 30, 0, 0, 2}},
  };
  for (const auto& [days, expected] : cases) {
    const CivilTime got = SplitDate(Date{days});
    EXPECT_TRUE(SameTime(got, expected)) << days << " gave " << Show(got);
  }
}

TEST(DateTest, SplitDateOutsideTheDateRangeOverflows) {
  // The bounds themselves are excluded and overflow, and so do the far values ±1e300.
  for (const double days : {-657435.0, 2958466.0, 1e300, -1e300}) {
    EXPECT_THAT([&] { SplitDate(Date{days}); }, RaisesAutomationError(error::kOverflow)) << days;
  }
  // NaN fails the negated range test and overflows.
  EXPECT_THAT([] { SplitDate(Date{std::nan("")}); }, RaisesAutomationError(error::kOverflow));
  // 2958465.9999 lies just inside the upper bound and is still in the year 9999.
  EXPECT_EQ(SplitDate(Date{2958465.9999}).year, 9999);
}

TEST(DateTest, MakeDateAndSplitDateAreInverse) {
  const std::vector<CivilTime> cases = {
      {2024, 2, 29, 23, 59, 59}, {1899, 12, 30, 0, 0, 1}, {1899, 12, 29, 6, 0, 0},
      {1850, 7, 4, 12, 30, 15},  {100, 1, 1, 0, 0, 0},    {9999, 12, 31, 23, 59, 59},
  };
  for (const CivilTime& time : cases) {
    const CivilTime got = SplitDate(MakeDate(time));
    EXPECT_TRUE(SameTime(got, time)) << Show(time) << " gave " << Show(got);
  }
  // The fraction of a negative date is written away from zero: day -1 with 0.25 gives -1.25.
  EXPECT_EQ(MakeDate({1899, 12, 29, 6, 0, 0}).days, -1.25);
}

TEST(DateTest, MakeDateRejectsATimeOutOfRange) {
  // Each case puts exactly one time field out of range.
  const std::vector<CivilTime> cases = {{2024, 1, 1, 24, 0, 0},
                                        {2024, 1, 1, 0, 60, 0},
                                        {2024, 1, 1, 0, 0, 60},
                                        {2024, 1, 1, -1, 0, 0}};
  for (const CivilTime& time : cases) {
    EXPECT_THAT([&] { MakeDate(time); }, RaisesAutomationError(error::kInvalidArgument))
        << Show(time);
  }
}

TEST(DateTest, DateOnlyDropsTheTimeOfDay) {
  // Truncation goes toward zero: -1.25 gives -1 and -0.5 gives 0.
  EXPECT_EQ(DateOnly(Date{45000.75}).days, 45000);
  EXPECT_EQ(DateOnly(Date{-1.25}).days, -1);
  EXPECT_EQ(DateOnly(Date{-0.5}).days, 0);
  EXPECT_EQ(DateOnly(Date{7}).days, 7);
}

TEST(DateTest, AnIsoDateIsReadAsFarAsItGoes) {
  struct Case {
    const char* text;
    std::size_t read;  // 0: no date
    CivilTime time;
    std::uint32_t nanoseconds;
  };
  // "10:20:" reads 16 characters because seconds need two digits. "24:00:00" is not a valid time,
  // so only the 10 characters of the date count. The " BC" and "+02" suffixes are left unread.
  // "0099" is rejected because it is below the year 100.
  const std::vector<Case> cases = {
      {"2024-03-15", 10, {2024, 3, 15}, 0},
      {"2024-03-15 10:20", 16, {2024, 3, 15, 10, 20}, 0},
      {"2024-03-15T10:20:30", 19, {2024, 3, 15, 10, 20, 30}, 0},
      {"2024-03-15 10:20:30.25", 22, {2024, 3, 15, 10, 20, 30}, 250'000'000},
      {"2024-03-15 10:20:30.123456789", 29, {2024, 3, 15, 10, 20, 30}, 123'456'789},
      {"2024-03-15 10:20:30+02", 19, {2024, 3, 15, 10, 20, 30}, 0},  // the zone is the caller's
      {"2024-03-15 10:20:", 16, {2024, 3, 15, 10, 20}, 0},
      {"2024-03-15 24:00:00", 10, {2024, 3, 15}, 0},  // no time of day: the date alone
      {"4713-11-24 00:00:00 BC", 19, {4713, 11, 24}, 0},
      {"2024-13-01", 0, {}, 0},
      {"2024-00-10", 0, {}, 0},
      {"2024-01-32", 0, {}, 0},
      {"0099-12-31", 0, {}, 0},
      {"24-01-01", 0, {}, 0},
      {"2024/01/01", 0, {}, 0},
      {"", 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // When the reader returns 0, the date is not compared.
    Date date{-1};
    ASSERT_EQ(ReadIsoDate(c.text, date), c.read);
    if (c.read == 0) continue;
    // The expected value is built the same way the reader builds it, with MakeDate plus the
    // nanosecond fraction, so the doubles can be compared exactly.
    Date expected = MakeDate(c.time);
    expected.days += c.nanoseconds / 1e9 / 86400.0;
    EXPECT_EQ(date.days, expected.days);
  }
}

TEST(DateTest, AnIsoTimeOfDayIsReadToTheNanosecond) {
  CivilTime time;
  std::uint32_t nanoseconds = 1;
  // Reading stops at "+", after the 18 characters of "23:59:59.000000001".
  EXPECT_EQ(ReadIsoTime("23:59:59.000000001+05", time, nanoseconds), 18u);
  // ReadIsoTime writes only the time fields, so the date keeps CivilTime's default of 1899-12-30.
  EXPECT_TRUE(SameTime(time, CivilTime{1899, 12, 30, 23, 59, 59})) << Show(time);
  EXPECT_EQ(nanoseconds, 1u);
  // Without seconds, the second is 0 and the nanoseconds are reset to 0.
  EXPECT_EQ(ReadIsoTime("07:05", time, nanoseconds), 5u);
  EXPECT_TRUE(SameTime(time, CivilTime{1899, 12, 30, 7, 5, 0})) << Show(time);
  EXPECT_EQ(nanoseconds, 0u);
  // The cases are out of range, have a one-digit hour ("7:05"), use a wrong separator ("12-30"),
  // or are empty.
  for (const char* wrong : {"24:00:00", "12:60", "12:30:60", "7:05", "12-30", ""}) {
    EXPECT_EQ(ReadIsoTime(wrong, time, nanoseconds), 0u) << wrong;
  }
}

}  // namespace
}  // namespace kalvune
