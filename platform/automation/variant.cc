/*
 * Implements Variant's type query and the automation runtime's conversions between its types.
 * Numeric text is first parsed into a DecimalNumber (digits and a power of ten); doubles come from
 * it through from_chars, and currency through exact integer ticks rounded half to even. Dates are
 * read and written only in fixed year-month-day and hour-minute forms, checked through SplitDate
 * and DateSerial. Each converter switches on type(), turns an object into its default member's
 * value through Dereference, and raises the runtime's numbered errors rather than returning a
 * status. Not, IsTrue and ValueEquals are built on these converters.
 */
#include "platform/automation/variant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/automation/date.h"
#include "platform/automation/error.h"

namespace kalvune {
namespace {

[[noreturn]] void RaiseOverflow() { RaiseRuntimeError(error::kOverflow); }
[[noreturn]] void RaiseInvalidUseOfNull() { RaiseRuntimeError(error::kInvalidUseOfNull); }

// A number read from text, kept as decimal digits so that currency can be read exactly:
// the value is digits * 10^exponent.
struct DecimalNumber {
  // Only the sign as written. A negative zero keeps the flag, but both conversions below still
  // give plain zero.
  bool negative = false;
  std::string digits;  // without leading zeros; empty for zero
  int exponent = 0;
};

// After trimming, accepts an optional sign, digits with at most one '.', and an optional exponent,
// and the whole text must be used. For example, "-012.50e1" gives negative, digits "1250" and
// exponent 1 - 2 = -1, which is -125.
bool ParseDecimal(TextView text, DecimalNumber& number) {
  text = TrimSpaces(text);
  std::size_t i = 0;
  // Returns '\0' past the end, so lookahead needs no bounds checks.
  const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : u'\0'; };
  const auto is_digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };

  number = DecimalNumber();
  if (at(i) == u'+' || at(i) == u'-') number.negative = text[i++] == u'-';
  bool any_digit = false;
  int fraction_digits = 0;
  bool in_fraction = false;
  for (;; ++i) {
    const char16_t c = at(i);
    if (is_digit(c)) {
      any_digit = true;
      // Leading zeros are dropped but still counted as fraction digits, so "0.05" gives digits "5"
      // with exponent -2.
      if (!number.digits.empty() || c != u'0') number.digits.push_back(static_cast<char>(c));
      if (in_fraction) ++fraction_digits;
    } else if (c == u'.' && !in_fraction) {
      in_fraction = true;
    } else {
      break;
    }
  }
  // Rejects a lone sign or ".", which hold no digit.
  if (!any_digit) return false;

  long exponent = 0;
  if (at(i) == u'e' || at(i) == u'E') {
    ++i;
    bool negative_exponent = false;
    if (at(i) == u'+' || at(i) == u'-') negative_exponent = text[i++] == u'-';
    if (!is_digit(at(i))) return false;
    for (; is_digit(at(i)); ++i) {
      // Far beyond any double; clamp so that the sum below cannot overflow.
      if (exponent < 100000) exponent = exponent * 10 + (at(i) - u'0');
    }
    if (negative_exponent) exponent = -exponent;
  }
  // Rejects trailing characters, such as in "12abc", and a second '.'.
  if (i != text.size()) return false;
  number.exponent = static_cast<int>(exponent - fraction_digits);
  return true;
}

// Rebuilds the number as text like "125e-1" and lets from_chars round it to the nearest double.
double DecimalToDouble(const DecimalNumber& number) {
  if (number.digits.empty()) return 0.0;
  const std::string text = number.digits + "e" + std::to_string(number.exponent);
  double value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status == std::errc::result_out_of_range) {
    // Too large becomes infinite (and overflows wherever it is converted); too small, zero.
    const long magnitude = static_cast<long>(number.digits.size()) + number.exponent;
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return number.negative ? -value : value;
}

// digits * 10^(exponent + 4) as ticks, halves to even; false on overflow.
bool DecimalToTicks(const DecimalNumber& number, std::int64_t& ticks) {
  const long shift = static_cast<long>(number.exponent) + 4;
  const std::size_t kept = shift >= 0 ? number.digits.size()
                           : -shift >= static_cast<long>(number.digits.size())
                               ? 0
                               : number.digits.size() - static_cast<std::size_t>(-shift);
  std::int64_t value = 0;
  for (std::size_t k = 0; k < kept; ++k) {
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, number.digits[k] - '0', &value)) {
      return false;
    }
  }
  // Stops once value is zero, since zero stays zero. A nonzero value overflows within about 19
  // steps, so a clamped huge exponent returns quickly.
  for (long k = 0; k < shift && value != 0; ++k) {
    if (__builtin_mul_overflow(value, 10, &value)) return false;
  }
  if (shift < 0) {
    // The dropped digits decide the rounding; missing ones (beyond the text) are zeros.
    const std::size_t dropped_first = kept;
    // Counts the implied zeros between the tick position and the first digit. When there are any,
    // the dropped part is below half a tick, as with "0.000001", which rounds down to 0.
    const long leading_zeros = -shift - static_cast<long>(number.digits.size() - kept);
    bool up = false;
    if (leading_zeros == 0) {
      const char first = number.digits[dropped_first];
      const bool rest_zero =
          number.digits.find_first_not_of('0', dropped_first + 1) == std::string::npos;
      // More than half rounds up. Exactly half rounds up only when the kept value is odd.
      up = first > '5' || (first == '5' && (!rest_zero || value % 2 != 0));
    }
    if (up && __builtin_add_overflow(value, 1, &value)) return false;
  }
  ticks = number.negative ? -value : value;
  return true;
}

// Objects convert through their default member, as the runtime does.
Variant Dereference(const Variant& value) {
  Ref<Object> object = value.object();
  if (!object) RaiseObjectNotSet();
  std::vector<Variant> none;
  return object->Invoke(u"", CallKind::kPropertyGet, none);
}

// Matches only the whole words True or False, in any case, with spaces around them. "T" and "1"
// fail here.
bool ParseBoolText(TextView text, bool& result) {
  const TextView trimmed = TrimSpaces(text);
  if (EqualsIgnoreCase(trimmed, u"True")) {
    result = true;
  } else if (EqualsIgnoreCase(trimmed, u"False")) {
    result = false;
  } else {
    return false;
  }
  return true;
}

double ParseNumberOrRaise(TextView text) {
  double number = 0;
  if (!ParseNumber(text, number)) RaiseTypeMismatch();
  return number;
}

template <class Int>
Int RoundToInteger(double value) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= static_cast<double>(std::numeric_limits<Int>::min()) &&
        rounded <= static_cast<double>(std::numeric_limits<Int>::max()))) {
    RaiseOverflow();
  }
  return static_cast<Int>(rounded);
}

// Division truncates toward zero, and the remainder keeps the sign. 25000 ticks gives 2 with an
// exact half, and 2 is even, so it stays 2. 35000 gives 4. -35000 gives -4.
std::int64_t RoundTicksToUnits(std::int64_t ticks) {
  std::int64_t units = ticks / Currency::kScale;
  const std::int64_t rest = ticks % Currency::kScale;
  const std::int64_t twice = 2 * (rest < 0 ? -rest : rest);
  if (twice > Currency::kScale || (twice == Currency::kScale && units % 2 != 0)) {
    units += rest < 0 ? -1 : 1;
  }
  return units;
}

template <class Int>
Int ToInteger(const Variant& value) {
  switch (value.type()) {
    case VarType::kEmpty:
      return 0;
    case VarType::kNull:
      RaiseInvalidUseOfNull();
    case VarType::kInt16:
      return RoundToInteger<Int>(*value.get_if<std::int16_t>());
    case VarType::kInt32:
      return RoundToInteger<Int>(*value.get_if<std::int32_t>());
    case VarType::kDouble:
      return RoundToInteger<Int>(*value.get_if<double>());
    case VarType::kCurrency: {
      const std::int64_t units = RoundTicksToUnits(value.get_if<Currency>()->ticks);
      if (units < std::numeric_limits<Int>::min() || units > std::numeric_limits<Int>::max()) {
        RaiseOverflow();
      }
      return static_cast<Int>(units);
    }
    case VarType::kDate:
      return RoundToInteger<Int>(value.get_if<Date>()->days);
    case VarType::kBool:
      return *value.get_if<bool>() ? -1 : 0;
    case VarType::kText:
      return RoundToInteger<Int>(ParseNumberOrRaise(*value.get_if<Text>()));
    case VarType::kObject:
      return ToInteger<Int>(Dereference(value));
    default:
      RaiseTypeMismatch();
  }
}

Text DigitsText(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

// For -12345 ticks: whole part 1, fraction 2345, and 12345 without its first digit is "2345", so
// the text is "-1.2345". For 10500 ticks, "0500" is trimmed to "05", giving "1.05". A whole amount
// gets no point.
Text CurrencyText(Currency value) {
  const bool negative = value.ticks < 0;
  // Through unsigned arithmetic, so that the most negative amount has a magnitude too.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value.ticks)
                                           : static_cast<std::uint64_t>(value.ticks);
  const std::uint64_t scale = static_cast<std::uint64_t>(Currency::kScale);
  Text text = negative ? u"-" : u"";
  text += DigitsText(magnitude / scale);
  if (std::uint64_t fraction = magnitude % scale; fraction != 0) {
    Text digits = DigitsText(fraction + scale).substr(1);  // four digits, leading zeros kept
    // The fraction is nonzero here, so a non-zero digit always exists.
    digits.erase(digits.find_last_not_of(u'0') + 1);
    text += u'.';
    text += digits;
  }
  return text;
}

// Expects 0..99, as the month, day and time fields are.
Text TwoDigits(int number) {
  return Text{static_cast<char16_t>(u'0' + number / 10), static_cast<char16_t>(u'0' + number % 10)};
}

// Day 0 (1899-12-30) with a time prints only the time. Midnight prints only the date, and day 0 at
// midnight prints the date. The year is padded to four digits, so 100 prints as "0100". These are
// the forms ParseDateText reads.
Text DateText(Date value) {
  const CivilTime time = SplitDate(value);
  const bool has_time = time.hour != 0 || time.minute != 0 || time.second != 0;
  const bool has_day = !(time.year == 1899 && time.month == 12 && time.day == 30);
  Text text;
  if (has_day || !has_time) {
    Text year = DigitsText(static_cast<std::uint64_t>(time.year));
    text += Text(4 - std::min<std::size_t>(4, year.size()), u'0') + year;
    text += u'-' + TwoDigits(time.month) + u'-' + TwoDigits(time.day);
  }
  if (has_time) {
    if (!text.empty()) text += u' ';
    text += TwoDigits(time.hour) + u':' + TwoDigits(time.minute) + u':' + TwoDigits(time.second);
  }
  return text;
}

// Reads exactly `count` digits at `pos`; false when they are not all digits.
bool ReadDigits(TextView text, std::size_t& pos, std::size_t count, int& number) {
  // Also guards the reads below against running past the end.
  if (pos + count > text.size()) return false;
  number = 0;
  for (std::size_t k = 0; k < count; ++k, ++pos) {
    const char16_t c = text[pos];
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + (c - u'0');
  }
  return true;
}

// Seconds are optional and default to 0. The range check rejects "24:00" and "12:60".
bool ReadTime(TextView text, std::size_t& pos, CivilTime& time) {
  if (!ReadDigits(text, pos, 2, time.hour) || pos >= text.size() || text[pos++] != u':' ||
      !ReadDigits(text, pos, 2, time.minute)) {
    return false;
  }
  time.second = 0;
  if (pos < text.size() && text[pos] == u':') {
    ++pos;
    if (!ReadDigits(text, pos, 2, time.second)) return false;
  }
  return time.hour < 24 && time.minute < 60 && time.second < 60;
}

bool DaysInMonthValid(const CivilTime& time) {
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.year < 100) return false;
  // A day that does not exist in its month would roll over: the text named no real date.
  const CivilTime round_trip = SplitDate(DateSerial(time.year, time.month, time.day));
  return round_trip.day == time.day && round_trip.month == time.month;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or "HH:MM[:SS]".
bool ParseDateText(TextView text, Date& date) {
  text = TrimSpaces(text);
  CivilTime time;
  std::size_t pos = 0;
  // A colon at index 2, as in "09:30", marks a time alone. A date starts with four year digits, so
  // its index 2 is a digit.
  const bool time_only = text.size() > 2 && text[2] == u':';
  if (!time_only) {
    if (!ReadDigits(text, pos, 4, time.year) || pos >= text.size() || text[pos++] != u'-' ||
        !ReadDigits(text, pos, 2, time.month) || pos >= text.size() || text[pos++] != u'-' ||
        !ReadDigits(text, pos, 2, time.day) || !DaysInMonthValid(time)) {
      return false;
    }
    if (pos < text.size()) {
      // A time after a date needs at least one space, and further spaces are skipped.
      if (text[pos++] != u' ') return false;
      while (pos < text.size() && text[pos] == u' ') ++pos;
      if (!ReadTime(text, pos, time)) return false;
    }
  } else if (!ReadTime(text, pos, time)) {
    return false;
  }
  if (pos != text.size()) return false;
  date = MakeDate(time);
  return true;
}

// The value as a number for comparison; false when it is no number (text, byte array).
bool ComparableNumber(const Variant& value, double& number) {
  switch (value.type()) {
    case VarType::kEmpty:
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kDouble:
    case VarType::kCurrency:
    case VarType::kDate:
    case VarType::kBool:
      number = ToDouble(value);
      return true;
    default:
      return false;
  }
}

}  // namespace

// The table must list the alternatives in the order value_ declares them. The static_assert checks
// only that the counts match.
VarType Variant::type() const {
  static constexpr VarType kTypes[] = {
      VarType::kEmpty,  VarType::kNull,     VarType::kInt16,     VarType::kInt32,
      VarType::kDouble, VarType::kCurrency, VarType::kDate,      VarType::kBool,
      VarType::kText,   VarType::kObject,   VarType::kByteArray,
  };
  static_assert(std::size(kTypes) == std::variant_size_v<decltype(value_)>);
  return kTypes[value_.index()];
}

bool Variant::IsNumeric() const {
  switch (type()) {
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kDouble:
    case VarType::kCurrency:
      return true;
    default:
      return false;
  }
}

Ref<Object> Variant::object() const {
  const Ref<Object>* object = std::get_if<Ref<Object>>(&value_);
  return object ? *object : Ref<Object>();
}

std::int16_t ToInt16(const Variant& value) { return ToInteger<std::int16_t>(value); }

std::int32_t ToInt32(const Variant& value) { return ToInteger<std::int32_t>(value); }

double ToDouble(const Variant& value) {
  switch (value.type()) {
    case VarType::kEmpty:
      return 0;
    case VarType::kNull:
      RaiseInvalidUseOfNull();
    case VarType::kInt16:
      return *value.get_if<std::int16_t>();
    case VarType::kInt32:
      return *value.get_if<std::int32_t>();
    case VarType::kDouble:
      return *value.get_if<double>();
    case VarType::kCurrency:
      // For example, 12345 ticks gives 1.2345.
      return static_cast<double>(value.get_if<Currency>()->ticks) / Currency::kScale;
    case VarType::kDate:
      return value.get_if<Date>()->days;
    case VarType::kBool:
      return *value.get_if<bool>() ? -1 : 0;
    case VarType::kText: {
      const double number = ParseNumberOrRaise(*value.get_if<Text>());
      // Text such as "1e400" parses to infinity and raises overflow here, not later.
      if (!std::isfinite(number)) RaiseOverflow();
      return number;
    }
    case VarType::kObject:
      return ToDouble(Dereference(value));
    default:
      RaiseTypeMismatch();
  }
}

Currency ToCurrency(const Variant& value) {
  switch (value.type()) {
    case VarType::kNull:
      RaiseInvalidUseOfNull();
    case VarType::kCurrency:
      return *value.get_if<Currency>();
    case VarType::kText: {
      DecimalNumber number;
      if (!ParseDecimal(*value.get_if<Text>(), number)) RaiseTypeMismatch();
      Currency result;
      if (!DecimalToTicks(number, result.ticks)) RaiseOverflow();
      return result;
    }
    case VarType::kObject:
      return ToCurrency(Dereference(value));
    default: {
      // Reached for Empty, integers, doubles, dates and booleans: the value is scaled, then
      // rounded. True gives -10000 ticks.
      const double ticks = RoundHalfEven(ToDouble(value) * Currency::kScale);
      // 2^63 is exactly representable; every double below it fits in 64 bits.
      if (!(ticks >= -9223372036854775808.0 && ticks < 9223372036854775808.0)) RaiseOverflow();
      return Currency{static_cast<std::int64_t>(ticks)};
    }
  }
}

Date ToDate(const Variant& value) {
  switch (value.type()) {
    case VarType::kNull:
      RaiseInvalidUseOfNull();
    case VarType::kDate:
      return *value.get_if<Date>();
    case VarType::kText: {
      Date date;
      if (!ParseDateText(*value.get_if<Text>(), date)) RaiseTypeMismatch();
      return date;
    }
    case VarType::kObject:
      return ToDate(Dereference(value));
    default:
      // Empty is day 0 and True is day -1. The year range is enforced by DateFromDays.
      return DateFromDays(ToDouble(value));
  }
}

bool ToBool(const Variant& value) {
  switch (value.type()) {
    case VarType::kNull:
      RaiseInvalidUseOfNull();
    case VarType::kBool:
      return *value.get_if<bool>();
    case VarType::kCurrency:
      return value.get_if<Currency>()->ticks != 0;
    case VarType::kText: {
      bool result = false;
      // Boolean words are tried first, then a number: "0" is false and " 2 " is true. Other text
      // raises type mismatch.
      if (ParseBoolText(*value.get_if<Text>(), result)) return result;
      return ParseNumberOrRaise(*value.get_if<Text>()) != 0;
    }
    case VarType::kObject:
      return ToBool(Dereference(value));
    default:
      // Empty gives false, and any nonzero number gives true.
      return ToDouble(value) != 0;
  }
}

Text ToText(const Variant& value) {
  switch (value.type()) {
    case VarType::kEmpty:
      return {};
    case VarType::kNull:
      RaiseInvalidUseOfNull();
    case VarType::kInt16:
      return DecimalText(*value.get_if<std::int16_t>());
    case VarType::kInt32:
      return DecimalText(*value.get_if<std::int32_t>());
    case VarType::kDouble:
      return FormatDouble(*value.get_if<double>());
    case VarType::kCurrency:
      return CurrencyText(*value.get_if<Currency>());
    case VarType::kDate:
      return DateText(*value.get_if<Date>());
    case VarType::kBool:
      return *value.get_if<bool>() ? u"True" : u"False";
    case VarType::kText:
      return *value.get_if<Text>();
    case VarType::kObject:
      return ToText(Dereference(value));
    default:
      RaiseTypeMismatch();
  }
}

Ref<Object> ToObject(const Variant& value) {
  if (!value.IsObject()) RaiseRuntimeError(error::kObjectRequired);
  return value.object();
}

Text FormatDouble(double value) {
  if (std::isnan(value)) return u"NaN";
  if (std::isinf(value)) return value < 0 ? u"-Infinity" : u"Infinity";
  // Returning early keeps negative zero from printing as "-0".
  if (value == 0) return u"0";  // negative zero included
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  Text text;
  for (const char* p = buffer; p != result.ptr; ++p) {
    text.push_back(*p == 'e' ? u'E' : static_cast<char16_t>(*p));
  }
  return text;
}

bool ParseNumber(TextView text, double& number) {
  DecimalNumber decimal;
  if (!ParseDecimal(text, decimal)) return false;
  number = DecimalToDouble(decimal);
  return true;
}

// For an exact half, twice the rounded half gives the even neighbour: 2.5 gives 2 * round(1.25) =
// 2, 3.5 gives 4, and -2.5 gives -2.
double RoundHalfEven(double value) {
  // Spelled out rather than left to the floating-point rounding mode, which a library may change.
  const double nearest = std::round(value);  // halves away from zero
  if (std::fabs(nearest - value) == 0.5) return 2.0 * std::round(value / 2.0);
  return nearest;
}

// Text that reads as a number is treated as a number, so "5" gives ~5 = -6. Only text that is no
// number but reads as True or False gives a boolean. Other types go through ToInt32, so 2.5 rounds
// to 2 and gives -3.
Variant Not(const Variant& value) {
  switch (value.type()) {
    case VarType::kNull:
      return Variant::Null();
    case VarType::kEmpty:
      return std::int32_t{-1};
    case VarType::kInt16:
      return static_cast<std::int16_t>(~*value.get_if<std::int16_t>());
    case VarType::kInt32:
      return static_cast<std::int32_t>(~*value.get_if<std::int32_t>());
    case VarType::kBool:
      return !*value.get_if<bool>();
    case VarType::kText: {
      bool flag = false;
      double number = 0;
      if (!ParseNumber(*value.get_if<Text>(), number) &&
          ParseBoolText(*value.get_if<Text>(), flag)) {
        return !flag;
      }
      return static_cast<std::int32_t>(~ToInt32(value));
    }
    case VarType::kObject:
      return Not(Dereference(value));
    default:
      return static_cast<std::int32_t>(~ToInt32(value));
  }
}

bool IsTrue(const Variant& value) {
  // Null and Empty give false without raising, unlike ToBool.
  if (value.IsNull() || value.IsEmpty()) return false;
  return ToBool(value);
}

// Objects are resolved first, so the Null and text rules apply to their default values. Null on
// either side returns false before the byte-array check, so Null against a byte array does not
// raise.
bool ValueEquals(const Variant& a, const Variant& b) {
  if (a.IsObject()) return ValueEquals(Dereference(a), b);
  if (b.IsObject()) return ValueEquals(a, Dereference(b));
  if (a.IsNull() || b.IsNull()) return false;
  if (a.type() == VarType::kByteArray || b.type() == VarType::kByteArray) RaiseTypeMismatch();
  if (a.IsText() || b.IsText()) {
    // Empty reads as the empty text; a number never equals a text.
    const bool a_text = a.IsText() || a.IsEmpty();
    const bool b_text = b.IsText() || b.IsEmpty();
    // Empty equals "", but 1 never equals "1".
    return a_text && b_text && ToText(a) == ToText(b);
  }
  if (const Currency* x = a.get_if<Currency>()) {
    if (const Currency* y = b.get_if<Currency>()) return *x == *y;
  }
  double x = 0;
  double y = 0;
  // Compares across numeric types as doubles: a 16-bit 1 equals 1.0, and True equals -1.
  return ComparableNumber(a, x) && ComparableNumber(b, y) && x == y;
}

Text TypeName(const Variant& value) {
  switch (value.type()) {
    case VarType::kEmpty:
      return u"Empty";
    case VarType::kNull:
      return u"Null";
    case VarType::kInt16:
      return u"Integer";
    case VarType::kInt32:
      return u"Long";
    case VarType::kDouble:
      return u"Double";
    case VarType::kCurrency:
      return u"Currency";
    case VarType::kDate:
      return u"Date";
    case VarType::kBool:
      return u"Boolean";
    case VarType::kText:
      return u"String";
    case VarType::kObject: {
      const Ref<Object> object = value.object();
      // An empty object reference is named "Nothing".
      return object ? object->TypeName() : u"Nothing";
    }
    default:
      // Only a byte array reaches here among the types a Variant can hold.
      return u"Byte()";
  }
}

}  // namespace kalvune
