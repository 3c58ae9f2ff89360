// Variant: the automation value, and the runtime's conversion rules between its types.
//
// Conversions follow the automation runtime:
//  - to an integer: halves round to even; out of range raises 6 (overflow); text that is no
//    number raises 13 (type mismatch); Null raises 94 (invalid use of Null); Empty gives 0;
//    True gives -1. Text is read in "." format whatever the locale.
//  - to text: a double with up to 15 significant digits ("." as decimal separator, exponent
//    form "1E+20" for large and small magnitudes); booleans "True"/"False"; a currency with up to
//    four decimals; a date as "YYYY-MM-DD", "HH:MM:SS" or both; Empty gives ""; Null raises 94.
//  - to boolean: a number is true when not zero; text "True"/"False" in any case or a number.
//  - to a date: a number of days (outside the years 100 to 9999 raises 6), or text in one of the
//    forms that ToText writes ("YYYY-MM-DD", "HH:MM[:SS]", "YYYY-MM-DD HH:MM[:SS]"); any other
//    text raises 13.
//  - to currency: text is read digit by digit, so "0.00005" rounds (to even) exactly.
//  - an object converts through its default member (the member named ""), as a data field gives
//    its value; Nothing raises 91. A byte array converts to nothing and raises 13.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "platform/automation/object.h"
#include "platform/automation/text.h"

namespace kalvune {

// The variant type numbers of the automation runtime.
enum class VarType : std::uint16_t {
  kEmpty = 0,
  kNull = 1,
  kInt16 = 2,
  kInt32 = 3,
  kDouble = 5,
  kCurrency = 6,
  kDate = 7,
  kText = 8,
  kObject = 9,
  kBool = 11,
  kVariant = 12,  // only in declarations: "any type"
  kByte = 17,
  kByteArray = 0x2011,
};

// A fixed-point amount: a 64-bit count of ten-thousandths.
struct Currency {
  std::int64_t ticks = 0;
  static constexpr std::int64_t kScale = 10000;
  friend bool operator==(Currency, Currency) = default;
};

// A point in time: days since 1899-12-30, the time of day as the fraction.
struct Date {
  double days = 0;
  friend bool operator==(Date, Date) = default;
};

using ByteArray = std::vector<std::uint8_t>;

class Variant {
 public:
  struct NullValue {
    friend bool operator==(NullValue, NullValue) = default;
  };

  Variant() = default;  // Empty
  Variant(NullValue) : value_(NullValue{}) {}
  Variant(std::int16_t value) : value_(value) {}
  Variant(std::int32_t value) : value_(value) {}
  Variant(double value) : value_(value) {}
  Variant(Currency value) : value_(value) {}
  Variant(Date value) : value_(value) {}
  Variant(bool value) : value_(value) {}
  Variant(Text value) : value_(std::move(value)) {}
  Variant(TextView value) : value_(Text(value)) {}
  Variant(const char16_t* value) : value_(Text(value)) {}
  Variant(ByteArray value) : value_(std::move(value)) {}
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Variant(Ref<T> object) : value_(Ref<Object>(std::move(object))) {}
  // A narrow string literal would silently become a bool.
  Variant(const char*) = delete;

  static Variant Null() { return Variant(NullValue{}); }

  VarType type() const;
  bool IsEmpty() const { return value_.index() == 0; }
  bool IsNull() const { return value_.index() == 1; }
  bool IsObject() const { return std::holds_alternative<Ref<Object>>(value_); }
  bool IsText() const { return std::holds_alternative<Text>(value_); }
  // A number of any kind (not boolean, date or text).
  bool IsNumeric() const;

  // Direct access to the stored value when it holds exactly that type; nullptr otherwise.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // The object reference; none when the variant holds no object.
  Ref<Object> object() const;

  friend bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

 private:
  std::variant<std::monostate, NullValue, std::int16_t, std::int32_t, double, Currency, Date, bool,
               Text, Ref<Object>, ByteArray>
      value_;
};

// Conversions (see the top of this file for the rules).
std::int16_t ToInt16(const Variant& value);
std::int32_t ToInt32(const Variant& value);
double ToDouble(const Variant& value);
Currency ToCurrency(const Variant& value);
Date ToDate(const Variant& value);
bool ToBool(const Variant& value);
Text ToText(const Variant& value);
// The object held; raises 424 (object required) for anything else. Empty and Null included.
Ref<Object> ToObject(const Variant& value);
// The object held, seen as T; 424 when there is no object, 13 when it is not a T.
template <class T>
Ref<T> ToObjectOf(const Variant& value) {
  return Cast<T>(ToObject(value));
}

// Text of a double with up to 15 significant digits, "." as decimal separator.
Text FormatDouble(double value);
// Reads a number in "." format (leading and trailing spaces allowed, optional sign, fraction and
// exponent); false when the text is no number.
bool ParseNumber(TextView text, double& number);

// Rounds halves to even, as every conversion to an integer does.
double RoundHalfEven(double value);

// The runtime's Not: bitwise on numbers, logical on booleans, Null stays Null, Empty gives -1.
Variant Not(const Variant& value);

// The test of a condition: True only for a value that converts to a non-zero number or true.
// Null and Empty do not count as true.
bool IsTrue(const Variant& value);

// The runtime's "=" between two values, with Null on either side never equal. Numbers (and
// booleans, dates and Empty) compare by value across types; texts compare exactly, code unit by
// code unit; a text never equals a number; Empty equals 0 and the empty text.
bool ValueEquals(const Variant& a, const Variant& b);

// The runtime's TypeName ("Integer", "Long", "String", "Null", or an object's class name).
Text TypeName(const Variant& value);

}  // namespace kalvune
