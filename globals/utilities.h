// Text, number and date utilities of the shared procedures.
//
// Self-contained helpers: none touches the database, an outside component or shared state. Each
// raises the automation runtime's errors where noted and catches nothing.
#pragma once

#include <cstdint>

#include "platform/automation/variant.h"

namespace kalvune::globals {

// Both forms are in reach here: kalvune::TrimSpaces(view), which answers the trimmed view, and
// the shared procedure below, which trims a text in place and counts.
using ::kalvune::TrimSpaces;

// Removes the run of spaces (U+0020 only) at the start of `text` (from_start true) or at its end
// (from_start false) and returns how many there were. Tabs and other white space end the run.
std::int32_t TrimSpaces(Text& text, bool from_start);

// True when `code` consists only of the ASCII upper-case letters, the digits and, with
// allow_underscore, "_", and is no longer than max_length (0 or less: no limit). The empty code
// passes; the one-character code "0" never does.
bool IsValidCode(TextView code, std::int32_t max_length, bool allow_underscore);

// The first day of `period` of `year`. `table` holds one 4-character entry per period of the
// year, month then day, two digits each ("0101040107011001" for quarters). Periods past
// periods_per_year continue into the following years and periods below 1 into the earlier ones.
// Raises 11 for periods_per_year 0, 5 for an entry before the table, 13 for an entry past its end
// or not numeric, 6 when the year leaves the 16-bit range.
Date PeriodStartDate(std::int32_t year, TextView table, std::int32_t periods_per_year,
                     std::int32_t period);

// Whole years stepped from `from` to `to` on the month and day of `from`. Forwards: the
// anniversaries of `from` on or before `to`. Backwards: minus the number of yearly steps needed to
// reach a date on or before `to`, so a part of a year counts as a whole one.
std::int32_t YearsBetween(Date from, Date to);

// True when `value` changes when written as text with 15 significant digits and read back.
bool LosesPrecision(double value);

// Splits a dotted name at its last ".": returns the part after it and writes the part before it
// to `prefix`; without a dot returns the name and writes the empty text.
Text SplitLastDot(TextView name, Text& prefix);

// Rounds to `places` decimal places, halves to the even neighbour. Four places or more leave the
// amount as it is; negative places raise 5.
Currency RoundCurrency(Currency amount, std::int16_t places);

// Doubles every apostrophe, for use inside an SQL string literal that the caller encloses.
Text QuoteSql(TextView text);

// The variant type number in which a column of the given ADO data type is read; 0 for a type
// without one. Decimal, numeric and 64-bit integer columns map to text.
std::int32_t AdoTypeToVarType(std::int32_t ado_type);

}  // namespace kalvune::globals
