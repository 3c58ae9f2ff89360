// Calendar arithmetic on the automation date type, as the runtime's date functions do it.
#pragma once

#include <string>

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

}  // namespace kalvune
