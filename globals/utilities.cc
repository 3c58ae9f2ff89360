#include "globals/utilities.h"

#include <limits>

#include "platform/automation/date.h"
#include "platform/automation/error.h"

namespace kalvune::globals {
namespace {

// The runtime's Long arithmetic: a result outside 32 bits overflows.
std::int32_t CheckedLong(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    RaiseRuntimeError(error::kOverflow);
  }
  return static_cast<std::int32_t>(value);
}

// The runtime's Mid(text, start, length): a start below 1 is an invalid argument, a start past
// the end gives the empty text.
Text Mid(TextView text, std::int64_t start, std::size_t length) {
  if (start < 1) RaiseRuntimeError(error::kInvalidArgument);
  const auto offset = static_cast<std::size_t>(start - 1);
  if (offset >= text.size()) return {};
  return Text(text.substr(offset, length));
}

// A two-digit table entry, read by the runtime's number rules: empty or non-numeric text is a
// type mismatch.
int EntryNumber(TextView table, std::int64_t start) {
  return ToInt16(Variant(Mid(table, start, 2)));
}

}  // namespace

std::int32_t TrimSpaces(Text& text, bool from_start) {
  std::size_t count = 0;
  if (from_start) {
    while (count < text.size() && text[count] == u' ') ++count;
    text.erase(0, count);
  } else {
    while (count < text.size() && text[text.size() - 1 - count] == u' ') ++count;
    text.resize(text.size() - count);
  }
  return static_cast<std::int32_t>(count);
}

bool IsValidCode(TextView code, std::int32_t max_length, bool allow_underscore) {
  if (code == u"0") return false;
  if (max_length > 0 && code.size() > static_cast<std::size_t>(max_length)) return false;
  for (char16_t c : code) {
    const bool passes =
        (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || (allow_underscore && c == u'_');
    if (!passes) return false;
  }
  return true;
}

Date PeriodStartDate(std::int32_t year, TextView table, std::int32_t periods_per_year,
                     std::int32_t period) {
  if (periods_per_year == 0) RaiseRuntimeError(error::kDivisionByZero);
  const std::int64_t offset = CheckedLong(std::int64_t{period} - 1);
  // C++ division truncates toward zero and the remainder takes the dividend's sign, as the
  // runtime's \ and Mod do.
  const std::int32_t full_year = CheckedLong(year + offset / periods_per_year);
  const std::int32_t first = CheckedLong(4 * (offset % periods_per_year + 1) - 3);
  const int month = EntryNumber(table, first);
  const int day = EntryNumber(table, std::int64_t{first} + 2);
  if (full_year < std::numeric_limits<std::int16_t>::min() ||
      full_year > std::numeric_limits<std::int16_t>::max()) {
    RaiseRuntimeError(error::kOverflow);
  }
  return DateSerial(full_year, month, day);
}

std::int32_t YearsBetween(Date from, Date to) {
  // Every step keeps the month and day of `from`; a 29 February that a year lacks rolls over to
  // 1 March, and the next step starts from the year of the date that came out.
  const CivilTime start = SplitDate(from);
  const auto step = [&start](Date current, int years) {
    return DateSerial(SplitDate(current).year + years, start.month, start.day);
  };
  std::int32_t steps = 0;
  Date current = from;
  if (from.days > to.days) {
    while (current.days > to.days) {
      current = step(current, -1);
      --steps;
    }
  } else if (from.days < to.days) {
    while (current.days < to.days) {
      current = step(current, 1);
      ++steps;
    }
    if (current.days > to.days) --steps;
  }
  return steps;
}

bool LosesPrecision(double value) {
  double read_back = 0;
  if (!ParseNumber(FormatDouble(value), read_back)) return true;
  return read_back != value;
}

Text SplitLastDot(TextView name, Text& prefix) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == TextView::npos) {
    prefix.clear();
    return Text(name);
  }
  prefix = Text(name.substr(0, dot));
  return Text(name.substr(dot + 1));
}

Currency RoundCurrency(Currency amount, std::int16_t places) {
  if (places < 0) RaiseRuntimeError(error::kInvalidArgument);
  if (places >= 4) return amount;
  std::int64_t unit = 1;
  for (int i = places; i < 4; ++i) unit *= 10;
  std::int64_t quotient = amount.ticks / unit;
  const std::int64_t remainder = amount.ticks % unit;
  const std::int64_t twice = 2 * (remainder < 0 ? -remainder : remainder);
  if (twice > unit || (twice == unit && quotient % 2 != 0)) quotient += remainder < 0 ? -1 : 1;
  std::int64_t ticks = 0;
  if (__builtin_mul_overflow(quotient, unit, &ticks)) RaiseRuntimeError(error::kOverflow);
  return Currency{ticks};
}

Text QuoteSql(TextView text) {
  Text result;
  result.reserve(text.size());
  for (char16_t c : text) {
    result.push_back(c);
    if (c == u'\'') result.push_back(u'\'');
  }
  return result;
}

std::int32_t AdoTypeToVarType(std::int32_t ado_type) {
  switch (ado_type) {
    case 2:   // adSmallInt
    case 3:   // adInteger
    case 4:   // adSingle
    case 5:   // adDouble
    case 6:   // adCurrency
    case 11:  // adBoolean
      return ado_type;
    case 7:    // adDate
    case 133:  // adDBDate
    case 134:  // adDBTime
    case 135:  // adDBTimeStamp
      return 7;
    case 14:   // adDecimal
    case 20:   // adBigInt
    case 129:  // adChar
    case 131:  // adNumeric
    case 201:  // adLongVarChar
    case 202:  // adVarWChar
      return 8;
    case 16:  // adTinyInt
      return 17;
    case 128:  // adBinary
    case 204:  // adVarBinary
    case 205:  // adLongVarBinary
      return 0x2011;
    default:
      return 0;
  }
}

}  // namespace kalvune::globals
