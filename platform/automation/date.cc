/*
 * Converts between automation dates and calendar fields. An automation date counts days from
 * 1899-12-30 as day 0, with the time of day held in the fraction. Calendar fields pass through a
 * count of days from 1970-01-01 (DaysFromCivil and CivilFromDays), and kEpochOffset shifts that
 * count to day 0. DateSerial folds months and days that are out of range into a valid date and
 * then checks the year. MakeDate adds the time of day to that, and SplitDate reverses the process,
 * rounding to the second. ReadIsoDate and ReadIsoTime parse a prefix of a text and build their
 * result with MakeDate.
 */
#include "platform/automation/date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/automation/error.h"

namespace kalvune {
namespace {

// 86400: the fraction of a day is scaled by this to get seconds.
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
// The date type's range, 0100-01-01 00:00:00 to 9999-12-31 23:59:59, as open bounds.
constexpr double kMinDays = -657435.0;
// -657435 is the day before 0100-01-01 (day -657434), and 2958466 is the day after 9999-12-31 (day
// 2958465). Both bounds are therefore excluded.
constexpr double kMaxDays = 2958466.0;

// Days from 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's algorithm), and back.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March, so a leap day falls last in its year. January and February
  // belong to the previous year.
  year -= month <= 2;
  // Rounds down for negative years, because C++ division truncates toward zero.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // Counts days from March 1. March gives (153*0+2)/5 = 0, and January (month index 10) gives 306.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // Shifts the origin so that 1970-01-01 gives 0.
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(std::int64_t days, CivilTime& time) {
  // Undoes the final shift of DaysFromCivil, so the eras again start on a March 1.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // The month index counted from March: 0 is March and 11 is February.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  time.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  time.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next calendar year of the March-based year.
  time.year = static_cast<int>(year_of_era + era * 400 + (time.month <= 2));
}

// 1899-12-30, day 0 of the automation date, counted from 1970-01-01.
const std::int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

// Reads `count` digits at `at`: false when there are not that many.
bool ReadDigits(std::string_view text, std::size_t& at, std::size_t count, int& out) {
  // At the end of the text the digits cannot be read. On any failure `at` stays where it was.
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  // Advances only on a match, so a failed Expect consumes nothing.
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // Division that rounds down. For example, FloorDiv(-1, 12) is 0 - 1 = -1, where plain division
  // would give 0.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

Date DateSerial(int year, int month, int day) {
  // Folds the month into a count of months, so any month rolls over into years. For 2024 and month
  // 0: 24288 - 1 = 24287, which is December 2023.
  const std::int64_t months = static_cast<std::int64_t>(year) * 12 + (month - 1);
  const std::int64_t y = FloorDiv(months, 12);
  const std::int64_t m = months - y * 12 + 1;
  // The day is added as an offset from the first of the month. Day 0 is the last day of the month
  // before, and April 31 becomes May 1.
  const std::int64_t serial = DaysFromCivil(y, m, 1) + (static_cast<std::int64_t>(day) - 1);
  CivilTime result;
  // The year is found from the serial day after the rollover, so input such as 9999-12-32 is seen
  // as the year 10000 and raises.
  CivilFromDays(serial, result);
  if (result.year < 100 || result.year > 9999) {
    RaiseRuntimeError(error::kInvalidArgument);
  }
  // kEpochOffset is negative, so this gives days from 1899-12-30. For example, 1900-01-01 is 2.
  return Date{static_cast<double>(serial - kEpochOffset)};
}

Date DateFromDays(double days) {
  // Written as a negated comparison so that NaN fails it too, since every comparison with NaN is
  // false.
  if (!(days > kMinDays && days < kMaxDays)) RaiseRuntimeError(error::kOverflow);
  return Date{days};
}

Date MakeDate(const CivilTime& time) {
  // Only the time fields are checked here. The date fields go to DateSerial, which rolls them
  // over.
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
      time.second > 59) {
    RaiseRuntimeError(error::kInvalidArgument);
  }
  const Date day = DateSerial(time.year, time.month, time.day);
  // Seconds of the day divided by 86400; 06:00 gives 21600 / 86400 = 0.25.
  const double fraction =
      static_cast<double>(time.hour * 3600 + time.minute * 60 + time.second) / kSecondsPerDay;
  // Before day 0 the time of day still counts forward from midnight, so it is written as the
  // fraction away from zero: 1899-12-29 06:00 is -1.25.
  return Date{day.days < 0 ? day.days - fraction : day.days + fraction};
}

CivilTime SplitDate(Date date) {
  // Outside the years 100 to 9999 no calendar date exists, and the arithmetic below would
  // overflow.
  DateFromDays(date.days);
  // Truncates toward zero and takes the fraction's absolute value. For -1.25 that gives day -1 and
  // 21600 seconds, which is 06:00 on 1899-12-29. For -0.5 it gives noon of day 0.
  double whole_days = std::trunc(date.days);
  std::int64_t seconds =
      std::llround(std::fabs(date.days - whole_days) * static_cast<double>(kSecondsPerDay));
  // 45000.9999999 rounds to 86400 seconds, which is 00:00 on the next day. -1.9999999 moves from
  // -1 to day 0.
  if (seconds >= kSecondsPerDay) {
    // Rounded up to midnight: the next calendar day, whichever side of day 0 it lies.
    seconds -= kSecondsPerDay;
    whole_days += 1;
  }
  CivilTime time;
  // Adds the offset back to get days from 1970-01-01 for CivilFromDays.
  CivilFromDays(static_cast<std::int64_t>(whole_days) + kEpochOffset, time);
  time.hour = static_cast<int>(seconds / 3600);
  time.minute = static_cast<int>(seconds / 60 % 60);
  time.second = static_cast<int>(seconds % 60);
  return time;
}

Date DateOnly(Date date) { return Date{std::trunc(date.days)}; }

std::string DateTimeText(Date date, char separator) {
  const CivilTime t = SplitDate(date);
  // SplitDate raises outside the years 100 to 9999, so the year has at most four digits and 19
  // characters plus the terminator fit.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", t.year, t.month, t.day,
                separator, t.hour, t.minute, t.second);
  return text;
}

std::size_t ReadIsoTime(std::string_view text, CivilTime& time, std::uint32_t& nanoseconds) {
  std::size_t at = 0;
  int hour = 0, minute = 0, second = 0;
  // Hour and minute need exactly two digits each, so "7:05" is rejected.
  if (!ReadDigits(text, at, 2, hour) || !Expect(text, at, ':') ||
      !ReadDigits(text, at, 2, minute) || hour > 23 || minute > 59) {
    return 0;
  }
  std::uint32_t fraction = 0;
  // The seconds are read at a copy of the position. A ":" that is not followed by two digits, as
  // in "10:20:", leaves `at` after the minutes, and the time still counts.
  if (std::size_t seconds_end = at;
      Expect(text, seconds_end, ':') && ReadDigits(text, seconds_end, 2, second)) {
    if (second > 59) return 0;
    at = seconds_end;
    if (Expect(text, at, '.')) {
      // The first digit of the fraction is worth 100,000,000 ns and each later digit a tenth as
      // much. For ".25", 2*1e8 + 5*1e7 = 250,000,000. After nine digits the scale reaches 0, so
      // any further digits are consumed but add nothing.
      std::uint32_t scale = 100'000'000;
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
        fraction += static_cast<std::uint32_t>(text[at] - '0') * scale;
      }
    }
  }
  // The output fields are written only on success. A return of 0 leaves `time` and `nanoseconds`
  // unchanged.
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  nanoseconds = fraction;
  return at;
}

std::size_t ReadIsoDate(std::string_view text, Date& date) {
  std::size_t at = 0;
  CivilTime time;
  if (!ReadDigits(text, at, 4, time.year) || !Expect(text, at, '-') ||
      !ReadDigits(text, at, 2, time.month) || !Expect(text, at, '-') ||
      !ReadDigits(text, at, 2, time.day)) {
    return 0;
  }
  // In range, no field rolls over out of the years that DateSerial takes.
  if (time.year < 100 || time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31) {
    return 0;
  }
  std::uint32_t nanoseconds = 0;
  // A time is read only after " " or "T". If no time follows, as in "24:00:00", the separator is
  // not consumed and only the date is counted.
  if (at < text.size() && (text[at] == ' ' || text[at] == 'T')) {
    if (const std::size_t read = ReadIsoTime(text.substr(at + 1), time, nanoseconds)) {
      at += 1 + read;
    }
  }
  // With no time read, the time fields keep their default of 0, so the result is midnight.
  date = MakeDate(time);
  // The nanoseconds become a fraction of a day: 250,000,000 ns adds 0.25/86400.
  date.days += static_cast<double>(nanoseconds) / 1e9 / 86400.0;
  return at;
}

}  // namespace kalvune
