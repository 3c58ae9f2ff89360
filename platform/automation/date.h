// Calendar arithmetic on the automation date type, as the runtime's date functions do it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/variant.h"

namespace kalvune {

struct CivilTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The date of year, month and day; a month or day outside its range rolls over into the
// neighbouring months or years (day 31 of a 30-day month is the first of the next month).
// A result outside the years 100 to 9999 raises 5 (invalid procedure call or argument).
Date DateSerial(int year, int month, int day);

// The date of a day count; outside the years 100 to 9999 (or not a number) raises 6 (overflow).
Date DateFromDays(double days);

// The date with a time of day; the time must be in range (0-23, 0-59, 0-59).
Date MakeDate(const CivilTime& time);

// Year, month, day and time of day of a date (to the nearest second). A date outside the years
// 100 to 9999 raises 6 (overflow).
CivilTime SplitDate(Date date);

// The date without its time of day.
Date DateOnly(Date date);

// "YYYY-MM-DD HH:MM:SS", with `separator` between the date and the time ('T' for ISO 8601).
// Raises as SplitDate does.
std::string DateTimeText(Date date, char separator = ' ');

// Reads the time of day that starts `text` as ISO 8601 writes it: "HH:MM", then optionally ":SS"
// and a fraction of a second after ".", kept to the nanosecond. Answers the number of characters
// read; 0 when no time of day in range starts the text.
std::size_t ReadIsoTime(std::string_view text, CivilTime& time, std::uint32_t& nanoseconds);

// Reads the date that starts `text` as ISO 8601 writes it and databases give it back:
// "YYYY-MM-DD", then optionally " " or "T" and a time of day (ReadIsoTime). Answers the number of
// characters read; 0 when no date of the years 100 to 9999 with its month, day and time in range
// starts the text. What follows (a time zone, " BC") is the caller's to judge.
std::size_t ReadIsoDate(std::string_view text, Date& date);

}  // namespace kalvune
