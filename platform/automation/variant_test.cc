/*
 * Table-driven tests of the Variant conversions, of Not, ValueEquals, IsTrue and TypeName, and of
 * the helpers RoundHalfEven, FormatDouble and ParseNumber. Many tests pass a vector of Case rows
 * to CheckTable. For each row, CheckTable either expects the row's error number to be raised or
 * expects the value to be returned without throwing. Across the To conversions, the rows fix a few
 * shared rules: Empty becomes zero, False or empty text, Null raises kInvalidUseOfNull, True is
 * -1, and byte arrays raise kTypeMismatch. Boxed shows that an object converts through its default
 * property get.
 */
#include "platform/automation/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/automation/automation_testing.h"
#include "platform/automation/date.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

using error::kInvalidUseOfNull;
using error::kOverflow;
using error::kTypeMismatch;

// One conversion: the input and either the expected result or the error number it raises.
template <class R>
struct Case {
  // The rows give plain values such as 2.5 or u"x" here, so Variant's implicit constructors build
  // the input.
  Variant input;
  // Value-initialized so that error rows can leave it out; it is not compared when error is set.
  R expected{};
  // Zero means the row expects a result; any other value is the error number the conversion must
  // raise.
  std::int32_t error = 0;
};

// Convert is any callable that takes a Variant, so functions such as ToInt32 or Not are passed by
// name. Every check uses EXPECT, so a failing row does not stop the rows after it, and
// SCOPED_TRACE names the failing input.
template <class R, class Convert>
void CheckTable(Convert convert, const std::vector<Case<R>>& cases) {
  for (const Case<R>& c : cases) {
    SCOPED_TRACE(Describe(c.input));
    if (c.error != 0) {
      // For an error row the result is thrown away and only the raised error number is checked.
      EXPECT_THAT([&] { convert(c.input); }, RaisesAutomationError(c.error));
      continue;
    }
    // Starts value-initialized, so that if the conversion throws, the comparison below still reads
    // a defined value.
    R result{};
    EXPECT_NO_THROW(result = convert(c.input));
    EXPECT_EQ(result, c.expected);
  }
}

// Shared inputs: Null, a two-byte array that the tables expect to fail with kTypeMismatch, and a
// quiet NaN that ToInt32 and ToCurrency report as overflow.
const Variant kNull = Variant::Null();
const Variant kBytes = ByteArray{1, 2};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// IsNumeric must hold for the two integer types, Double and Currency, and for nothing else. Date
// and Bool are not numeric even though they convert to numbers, and a null object reference still
// reports kObject.
TEST(VariantTest, TypeReportsTheHeldType) {
  const std::vector<std::pair<Variant, VarType>> cases = {
      {Variant(), VarType::kEmpty},
      {kNull, VarType::kNull},
      {std::int16_t{1}, VarType::kInt16},
      {1, VarType::kInt32},
      {1.0, VarType::kDouble},
      {Currency{1}, VarType::kCurrency},
      {Date{1}, VarType::kDate},
      {true, VarType::kBool},
      {u"x", VarType::kText},
      {Ref<Object>(), VarType::kObject},
      {kBytes, VarType::kByteArray},
  };
  for (const auto& [value, type] : cases) {
    SCOPED_TRACE(Describe(value));
    EXPECT_EQ(value.type(), type);
    const bool numeric = type == VarType::kInt16 || type == VarType::kInt32 ||
                         type == VarType::kDouble || type == VarType::kCurrency;
    EXPECT_EQ(value.IsNumeric(), numeric);
  }
}

// Doubles, Dates and Currency round half to even: 2.5 gives 2, 3.5 gives 4, and Currency{25000},
// which is 2.5 at four implied decimals, gives 2. The range is checked after rounding. So
// 2147483647.4 fits, 2147483647.5 rounds past the maximum and overflows, and -2147483648.5 rounds
// to the even minimum. Text may have spaces around it but not tabs, and may carry a sign, a
// fraction and an exponent; "-4.5" gives -4. Separators, trailing letters and empty text are
// mismatches.
TEST(VariantTest, ToInt32) {
  CheckTable<std::int32_t>(ToInt32, {
                                        {Variant(), 0},
                                        {kNull, 0, kInvalidUseOfNull},
                                        {std::int16_t{-7}, -7},
                                        {2147483647, 2147483647},
                                        {2.5, 2},
                                        {3.5, 4},
                                        {-2.5, -2},
                                        {-3.5, -4},
                                        {2.4999, 2},
                                        {2147483647.4, 2147483647},
                                        {2147483647.5, 0, kOverflow},
                                        {-2147483648.5, -2147483647 - 1},
                                        {-2147483649.0, 0, kOverflow},
                                        {kNaN, 0, kOverflow},
                                        {Currency{25000}, 2},
                                        {Currency{35000}, 4},
                                        {Currency{-25000}, -2},
                                        {Currency{15001}, 2},
                                        {Currency{100000000000000}, 0, kOverflow},
                                        {Date{1.5}, 2},
                                        {true, -1},
                                        {false, 0},
                                        {u" 12 ", 12},
                                        {u"+7", 7},
                                        {u"-4.5", -4},
                                        {u"1e3", 1000},
                                        {u"1.5E+2", 150},
                                        {u".5", 0},
                                        {u"5.", 5},
                                        {u"", 0, kTypeMismatch},
                                        {u"   ", 0, kTypeMismatch},
                                        {u"abc", 0, kTypeMismatch},
                                        {u"12abc", 0, kTypeMismatch},
                                        {u"1,000", 0, kTypeMismatch},
                                        {u"1e", 0, kTypeMismatch},
                                        {u"\t1", 0, kTypeMismatch},
                                        {u"1e400", 0, kOverflow},
                                        {u"3000000000", 0, kOverflow},
                                        {kBytes, 0, kTypeMismatch},
                                    });
}

// Same rules with the 16-bit range: 32767.5 and Currency{327675000} both round to 32768 and
// overflow, and -32768.5 rounds to -32768 and fits.
TEST(VariantTest, ToInt16) {
  CheckTable<std::int16_t>(ToInt16, {
                                        {Variant(), 0},
                                        {kNull, 0, kInvalidUseOfNull},
                                        {32767, 32767},
                                        {32768, 0, kOverflow},
                                        {-32768.5, -32768},
                                        {32767.5, 0, kOverflow},
                                        {-5, -5},
                                        {u"40000", 0, kOverflow},
                                        {u"0.5", 0},
                                        {u"1.5", 2},
                                        {Currency{327675000}, 0, kOverflow},
                                        {true, -1},
                                        {u"x", 0, kTypeMismatch},
                                    });
}

// Currency is divided by 10000, so 12345 gives 1.2345, and a Date gives its serial number. A text
// exponent above the double range overflows, while "1e-400" quietly becomes zero.
TEST(VariantTest, ToDouble) {
  CheckTable<double>(ToDouble, {
                                   {Variant(), 0},
                                   {kNull, 0, kInvalidUseOfNull},
                                   {std::int16_t{3}, 3},
                                   {-9, -9},
                                   {Currency{12345}, 1.2345},
                                   {Date{2.25}, 2.25},
                                   {true, -1},
                                   {u"1.5", 1.5},
                                   {u" -2.5e-3 ", -0.0025},
                                   {u"0.1", 0.1},
                                   {u"1e-400", 0},
                                   {u"1e400", 0, kOverflow},
                                   {u"x", 0, kTypeMismatch},
                                   {u"1.2.3", 0, kTypeMismatch},
                                   {kBytes, 0, kTypeMismatch},
                               });
}

// Doubles keep at most fifteen significant digits, so 0.1 + 0.2 prints as 0.3. Exponent form with
// a sign and two or more digits appears for 1e15 and up and for 1e-7, but not for 1e14 or 0.0001.
// Currency drops trailing zeros and prints its minimum exactly. A Date prints only the date at
// midnight and only the time on day zero (1899-12-30), otherwise both. -1.25 is 06:00 on the day
// before day zero.
TEST(VariantTest, ToText) {
  const Variant min_currency = Currency{std::numeric_limits<std::int64_t>::min()};
  CheckTable<Text>(ToText, {
                               {Variant(), u""},
                               {kNull, u"", kInvalidUseOfNull},
                               {std::int16_t{-7}, u"-7"},
                               {123456, u"123456"},
                               {0.1 + 0.2, u"0.3"},
                               {1e20, u"1E+20"},
                               {1e-7, u"1E-07"},
                               {100.0, u"100"},
                               {-0.5, u"-0.5"},
                               {-0.0, u"0"},
                               {1.0 / 3, u"0.333333333333333"},
                               {123456789012345678.0, u"1.23456789012346E+17"},
                               {1e15, u"1E+15"},
                               {1e14, u"100000000000000"},
                               {0.0001, u"0.0001"},
                               {true, u"True"},
                               {false, u"False"},
                               {Currency{12345}, u"1.2345"},
                               {Currency{10000}, u"1"},
                               {Currency{12300}, u"1.23"},
                               {Currency{5000}, u"0.5"},
                               {Currency{-5000}, u"-0.5"},
                               {Currency{7}, u"0.0007"},
                               {Currency{0}, u"0"},
                               {min_currency, u"-922337203685477.5808"},
                               {DateSerial(2024, 2, 29), u"2024-02-29"},
                               {Date{0}, u"1899-12-30"},
                               {Date{0.5}, u"12:00:00"},
                               {Date{45000.75}, u"2023-03-15 18:00:00"},
                               {Date{-1.25}, u"1899-12-29 06:00:00"},
                               {DateSerial(100, 1, 1), u"0100-01-01"},
                               {u"as is ", u"as is "},
                               {kBytes, u"", kTypeMismatch},
                           });
}

// Any nonzero number is true, 0.25 included. Text may be True or False in any case, with spaces
// around it, or a number, so "2.5" is true. Other words and empty text are mismatches.
TEST(VariantTest, ToBool) {
  CheckTable<bool>(ToBool, {
                               {Variant(), false},
                               {kNull, false, kInvalidUseOfNull},
                               {std::int16_t{0}, false},
                               {-1, true},
                               {0.0, false},
                               {0.25, true},
                               {Currency{1}, true},
                               {u"True", true},
                               {u"fAlSe", false},
                               {u" true ", true},
                               {u"0", false},
                               {u"2.5", true},
                               {u"yes", false, kTypeMismatch},
                               {u"", false, kTypeMismatch},
                               {kBytes, false, kTypeMismatch},
                           });
}

// Results count ten-thousandths, rounded half to even at the fourth decimal. So "1.23455" gives
// 12346, "1.23445" gives 12344 and "0.00005" gives 0. A digit past the half, as in "0.000051",
// rounds up. An exponent moves the decimal point, and the int64 maximum is accepted while one unit
// more overflows.
TEST(VariantTest, ToCurrency) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  CheckTable<Currency>(ToCurrency, {
                                       {Variant(), Currency{0}},
                                       {kNull, {}, kInvalidUseOfNull},
                                       {5, Currency{50000}},
                                       {true, Currency{-10000}},
                                       {1.23456, Currency{12346}},
                                       {-1.5, Currency{-15000}},
                                       {1e20, {}, kOverflow},
                                       {kNaN, {}, kOverflow},
                                       {u"1.23455", Currency{12346}},
                                       {u"1.23445", Currency{12344}},
                                       {u"0.00005", Currency{0}},
                                       {u"0.00015", Currency{2}},
                                       {u"0.000051", Currency{1}},
                                       {u"-0.00015", Currency{-2}},
                                       {u"1.5E3", Currency{15000000}},
                                       {u"1e-10", Currency{0}},
                                       {u"12345678901234567890e-10", Currency{12345678901235}},
                                       {u"922337203685477.5807", Currency{kMax}},
                                       {u"922337203685477.5808", {}, kOverflow},
                                       {u"abc", {}, kTypeMismatch},
                                       {u"", {}, kTypeMismatch},
                                       {kBytes, {}, kTypeMismatch},
                                   });
}

// Numbers are taken as serial dates, and 1e10 overflows. Text must be ISO, with two-digit month
// and day and an optional time after a space. A time alone falls on 1899-12-30. Impossible dates,
// 24:00:00 and minute 60 are mismatches rather than being carried into the next unit.
TEST(VariantTest, ToDate) {
  const Date afternoon = MakeDate({2024, 1, 5, 13, 45, 30});
  CheckTable<Date>(ToDate, {
                               {Variant(), Date{0}},
                               {kNull, {}, kInvalidUseOfNull},
                               {45000, Date{45000}},
                               {2.5, Date{2.5}},
                               {1e10, {}, kOverflow},
                               {u"2024-01-05", DateSerial(2024, 1, 5)},
                               {u" 2024-01-05 13:45:30 ", afternoon},
                               {u"13:45", MakeDate({1899, 12, 30, 13, 45, 0})},
                               {u"00:00:01", MakeDate({1899, 12, 30, 0, 0, 1})},
                               {u"2024-02-29", DateSerial(2024, 2, 29)},
                               {u"2023-02-29", {}, kTypeMismatch},
                               {u"2024-13-01", {}, kTypeMismatch},
                               {u"2024-1-5", {}, kTypeMismatch},
                               {u"24:00:00", {}, kTypeMismatch},
                               {u"2024-01-05 12:60", {}, kTypeMismatch},
                               {u"hello", {}, kTypeMismatch},
                               {u"", {}, kTypeMismatch},
                           });
  // Text and back gives the same text, for every form that ToText writes.
  for (const Text text : {u"2024-01-05", u"13:45:30", u"2024-01-05 13:45:30", u"0100-01-01"}) {
    // The year 100 row checks that years below 1000 keep four digits in both directions.
    EXPECT_EQ(ToText(ToDate(text)), text);
  }
}

TEST(VariantTest, NotIsBitwiseOnNumbersAndLogicalOnBooleans) {
  const std::vector<Case<Variant>> cases = {
      {5, std::int32_t{-6}},
      {std::int16_t{0}, std::int16_t{-1}},
      {-1, std::int32_t{0}},
      {true, false},
      {false, true},
      {kNull, kNull},
      {Variant(), std::int32_t{-1}},
      {5.5, std::int32_t{-7}},
      {4.5, std::int32_t{-5}},
      {Currency{25000}, std::int32_t{-3}},
      {u"5", std::int32_t{-6}},
      {u"True", false},
      {u"abc", Variant(), kTypeMismatch},
      {3e9, Variant(), kOverflow},
      {kBytes, Variant(), kTypeMismatch},
  };
  CheckTable<Variant>(Not, cases);
}

// Each pair is checked both ways round. Numbers compare by value across types (Currency{10000}
// equals 1, True equals -1), but exactly, so 0.1 + 0.2 is not 0.3. Empty equals 0 and empty text
// but not "0". Null equals nothing, itself included. Text compares case- and space-sensitively and
// never equals a number.
TEST(VariantTest, ValueEquals) {
  struct Pair {
    Variant a;
    Variant b;
    bool equal;
  };
  const std::vector<Pair> cases = {
      {std::int16_t{1}, 1.0, true},
      {Currency{10000}, 1, true},
      {Currency{10001}, Currency{10001}, true},
      {Currency{10001}, 1, false},
      {true, -1, true},
      {Date{1.5}, 1.5, true},
      {0.1 + 0.2, 0.3, false},
      {Variant(), 0, true},
      {Variant(), u"", true},
      {Variant(), Variant(), true},
      {Variant(), u"0", false},
      {kNull, kNull, false},
      {kNull, 1, false},
      {u"", kNull, false},
      {u"abc", u"abc", true},
      {u"a", u"A", false},
      {u"a ", u"a", false},
      {u"1", 1, false},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(Describe(c.a) + " = " + Describe(c.b));
    EXPECT_EQ(ValueEquals(c.a, c.b), c.equal);
    EXPECT_EQ(ValueEquals(c.b, c.a), c.equal);
  }
}

// Unlike ToBool, Null gives false instead of raising, but text that is neither a Boolean name nor
// a number still raises kTypeMismatch.
TEST(VariantTest, IsTrueNeedsAValueThatConvertsToTrue) {
  CheckTable<bool>(IsTrue, {
                               {kNull, false},
                               {Variant(), false},
                               {u"0", false},
                               {u"True", true},
                               {2, true},
                               {0.0, false},
                               {u"x", false, kTypeMismatch},
                           });
}

// A null object reference reports Nothing, and a byte array reports Byte().
TEST(VariantTest, TypeNameFollowsTheRuntime) {
  const std::vector<std::pair<Variant, Text>> cases = {
      {Variant(), u"Empty"},
      {kNull, u"Null"},
      {std::int16_t{1}, u"Integer"},
      {1, u"Long"},
      {1.0, u"Double"},
      {Currency{}, u"Currency"},
      {Date{}, u"Date"},
      {true, u"Boolean"},
      {u"", u"String"},
      {Ref<Object>(), u"Nothing"},
      {kBytes, u"Byte()"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(TypeName(value), name);
}

// Exact halves go to the even neighbour for both signs, and -0.5 gives zero. The last row is an
// odd integer too large to hold a fraction, so it must come back unchanged.
TEST(VariantTest, RoundHalfEven) {
  const std::vector<std::pair<double, double>> cases = {
      {0.5, 0},   {1.5, 2}, {2.5, 2},   {-0.5, 0}, {-1.5, -2},
      {-2.5, -2}, {2.6, 3}, {-2.4, -2}, {7.0, 7},  {4503599627370497.0, 4503599627370497.0},
  };
  for (const auto& [value, rounded] : cases) EXPECT_EQ(RoundHalfEven(value), rounded) << value;
}

TEST(VariantTest, FormatDoubleReadsBackThroughParseNumber) {
  // Values needing fifteen or fewer significant digits must survive FormatDouble and then
  // ParseNumber exactly. ASSERT stops the test at any text that fails to parse.
  for (const double value : {0.1, 2.5, -1e-7, 123456789012345.0, 6.02214076e23}) {
    double back = 0;
    ASSERT_TRUE(ParseNumber(FormatDouble(value), back)) << value;
    EXPECT_EQ(back, value);
  }
  double back = 0;
  ASSERT_TRUE(ParseNumber(FormatDouble(1.0 / 3), back));
  EXPECT_NE(back, 1.0 / 3);  // fifteen digits cannot hold a third
}

// An object whose default member is a value, as a data field's is.
class Boxed : public Object {
 public:
  explicit Boxed(Variant value) : value_(std::move(value)) {}
  // Only an argumentless property get of the empty member name returns the held value, and
  // conversions use that call to read the object; every other call goes to Object::Invoke.
  Variant Invoke(TextView member, CallKind kind, Arguments args) override {
    if (member.empty() && kind == CallKind::kPropertyGet && args.empty()) return value_;
    return Object::Invoke(member, kind, args);
  }

 private:
  Variant value_;
};

// A Boxed holding "42" converts and compares as that text would. A plain Object has no default
// member and raises kNoSuchMember, and a null reference raises kObjectNotSet.
TEST(VariantTest, ObjectsConvertThroughTheirDefaultMember) {
  const Variant boxed = New<Boxed>(Variant(u"42"));
  EXPECT_EQ(ToInt32(boxed), 42);
  EXPECT_EQ(ToText(boxed), u"42");
  EXPECT_TRUE(ValueEquals(boxed, u"42"));
  EXPECT_THAT([&] { ToText(New<Object>()); }, RaisesAutomationError(error::kNoSuchMember));
  EXPECT_THAT([&] { ToText(Ref<Object>()); }, RaisesAutomationError(error::kObjectNotSet));
}

// Any object reference is accepted, a null one included, and every other variant, Empty and Null
// among them, raises kObjectRequired.
TEST(VariantTest, ToObjectRequiresAnObject) {
  const Ref<Object> object = New<Boxed>(Variant(1));
  EXPECT_EQ(ToObject(object).get(), object.get());
  EXPECT_EQ(ToObject(Ref<Object>()).get(), nullptr);
  for (const Variant& value : {Variant(), kNull, Variant(1), Variant(u"x")}) {
    EXPECT_THAT([&] { ToObject(value); }, RaisesAutomationError(error::kObjectRequired))
        << Describe(value);
  }
  EXPECT_EQ(ToObjectOf<Boxed>(object).get(), object.get());
}

}  // namespace
}  // namespace kalvune
