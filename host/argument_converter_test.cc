/*
 * Tests the conversion of call arguments to the types a method declares. CoerceToType is checked
 * case by case, both for the value it returns and for the error number it raises.
 * ConvertTextArguments and ConvertJsonArguments are then run against the six parameters of
 * HostTest.Probe's Describe from the test type library, with the arguments given in parameter
 * order. The last test looks up a method of the Kalvune type library through TypeCatalog and
 * converts against its declared types.
 */
#include "host/argument_converter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/host_test_library.h"
#include "platform/automation/error.h"
#include "shell/type_library.h"

namespace kalvune::host {
namespace {

// The tests rely on Describe's parameters being, in order: an integer nNumber, a text sText, a
// boolean bFlag, a date, a currency and a double.
MethodSignature Describe() {
  return TypeCatalog({&testing::HostTestTypeLibrary()}).FindMethod(u"HostTest.Probe", u"Describe");
}

// Returns 0 when the action raises nothing, so a case that expects an error fails visibly if the
// conversion succeeds. Exceptions other than AutomationError pass through.
std::int32_t ErrorNumberOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AutomationError& error) {
    return error.number();
  }
  return 0;
}

TEST(CoerceToType, ConvertsByTheAutomationRules) {
  struct Case {
    Variant value;
    VarType type;
    Variant expected;
  };
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4. Currency is stored scaled by
  // 10000, so 1.25 becomes 12500.
  const Case cases[] = {
      {Variant(u"5"), VarType::kInt32, Variant(std::int32_t{5})},
      {Variant(u" -5 "), VarType::kInt32, Variant(std::int32_t{-5})},
      {Variant(u"2.5"), VarType::kInt32, Variant(std::int32_t{2})},  // halves to even
      {Variant(u"3.5"), VarType::kInt32, Variant(std::int32_t{4})},
      {Variant(7.0), VarType::kInt16, Variant(std::int16_t{7})},
      {Variant(std::int32_t{12}), VarType::kText, Variant(u"12")},
      {Variant(true), VarType::kText, Variant(u"True")},
      {Variant(u"0.1"), VarType::kDouble, Variant(0.1)},
      {Variant(u"1.25"), VarType::kCurrency, Variant(Currency{12500})},
      {Variant(u"true"), VarType::kBool, Variant(true)},
      {Variant(u"abc"), VarType::kVariant, Variant(u"abc")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CoerceToType(c.value, c.type), c.expected)
        << ToUtf8(TypeName(c.value)) << " to " << static_cast<int>(c.type);
  }
}

TEST(CoerceToType, RaisesTheConversionErrors) {
  struct Case {
    Variant value;
    VarType type;
    std::int32_t number;
  };
  // Empty text is a type mismatch, not zero. Null is refused even as text. 3000000000 is above the
  // 32-bit maximum of 2147483647, and 40000 is above the 16-bit maximum of 32767.
  const Case cases[] = {
      {Variant(u"abc"), VarType::kInt32, error::kTypeMismatch},
      {Variant(u""), VarType::kInt32, error::kTypeMismatch},
      {Variant(u"3000000000"), VarType::kInt32, error::kOverflow},
      {Variant(u"40000"), VarType::kInt16, error::kOverflow},
      {Variant::Null(), VarType::kInt32, error::kInvalidUseOfNull},
      {Variant::Null(), VarType::kText, error::kInvalidUseOfNull},
      {Variant(u"x"), VarType::kObject, error::kTypeMismatch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorNumberOf([&] { CoerceToType(c.value, c.type); }), c.number)
        << ToUtf8(TypeName(c.value)) << " to " << static_cast<int>(c.type);
  }
}

TEST(ConvertTextArguments, ConvertsEachTextToItsDeclaredType) {
  // "-1" for the boolean gives true. "1.5" as currency gives 15000, and "1e3" as a double gives
  // 1000.0.
  const std::vector<Variant> args =
      ConvertTextArguments(Describe(), {"-5", "abc", "-1", "2024-02-29", "1.5", "1e3"});
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], Variant(std::int32_t{-5}));
  EXPECT_EQ(args[1], Variant(u"abc"));
  EXPECT_EQ(args[2], Variant(true));
  EXPECT_EQ(args[3].type(), VarType::kDate);
  EXPECT_EQ(args[4], Variant(Currency{15000}));
  EXPECT_EQ(args[5], Variant(1000.0));
}

TEST(ConvertTextArguments, NamesTheArgumentThatFails) {
  try {
    // Only the first argument is bad, so the message must number it from 1 and give its parameter
    // name.
    ConvertTextArguments(Describe(), {"abc", "x", "0", "2024-01-01", "1", "1"});
    FAIL() << "abc converted to an integer";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), error::kTypeMismatch);
    EXPECT_NE(error.description().find(u"Argument 1 (nNumber)"), Text::npos) << error.what();
  }
}

TEST(ConvertTextArguments, RaisesWrongArgumentCountNamingTheParameters) {
  // Both too few arguments (none) and too many (seven, for six parameters) must raise 450, and the
  // message must list the parameter names.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}}) {
    try {
      ConvertTextArguments(Describe(), args);
      FAIL() << args.size() << " arguments accepted";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), error::kWrongArgumentCount);
      EXPECT_NE(error.description().find(u"nNumber, sText, bFlag"), Text::npos) << error.what();
    }
  }
}

TEST(ConvertJsonArguments, ConvertsNumbersStringsAndBooleans) {
  const auto args = ConvertJsonArguments(
      Describe(), nlohmann::json::parse(R"(["42", 17, true, "2024-01-31", 12.34, 7])"));
  EXPECT_EQ(args[0], Variant(std::int32_t{42}));
  EXPECT_EQ(args[1], Variant(u"17"));
  EXPECT_EQ(args[2], Variant(true));
  EXPECT_EQ(args[4], Variant(Currency{123400}));
  EXPECT_EQ(args[5], Variant(7.0));
}

TEST(ConvertJsonArguments, RaisesForValuesOfTheWrongKind) {
  struct Case {
    const char* first_argument;
    std::int32_t number;
  };
  // Only the first argument varies while the other five are valid, so every error comes from
  // argument 1. -2147483649 is one below the 32-bit minimum, and 18446744073709551615 is the
  // largest unsigned 64-bit value.
  const Case cases[] = {
      {R"("abc")", error::kTypeMismatch},         {"[1]", error::kTypeMismatch},
      {R"({"a":1})", error::kTypeMismatch},       {"null", error::kInvalidUseOfNull},
      {"3000000000", error::kOverflow},           {"-2147483649", error::kOverflow},
      {"18446744073709551615", error::kOverflow},
  };
  for (const Case& c : cases) {
    const auto args = nlohmann::json::parse(std::string("[") + c.first_argument +
                                            R"(, "t", false, "2024-01-01", 1, 1])");
    EXPECT_EQ(ErrorNumberOf([&] { ConvertJsonArguments(Describe(), args); }), c.number)
        << c.first_argument;
  }
  // The 32-bit minimum itself converts. It is written as -2147483647 - 1 because the literal
  // 2147483648 does not fit an int.
  EXPECT_EQ(ConvertJsonArguments(Describe(),
                                 nlohmann::json::parse(R"([-2147483648, "", 0, 1, 1, 1])"))[0],
            Variant(std::int32_t{-2147483647 - 1}));
}

TEST(ConvertArguments, FollowTheComponentsDeclaredTypes) {
  const TypeCatalog catalog({&KalvuneTypeLibrary()});
  // The lookup ignores case, and the signature carries the declared spelling of the prog id and
  // method name.
  const MethodSignature method = catalog.FindMethod(u"kalvune.cuserzbinfo", u"getuserzb");
  EXPECT_EQ(method.prog_id, u"Kalvune.CUserZBInfo");
  EXPECT_EQ(method.name, u"GetUserZB");
  const auto args = ConvertTextArguments(method, {"Language=CHS", "5"});
  EXPECT_EQ(args[0], Variant(u"Language=CHS"));
  EXPECT_EQ(args[1], Variant(std::int32_t{5}));
  // "x" is accepted as text, so the mismatch comes from "abc" in the integer parameter.
  EXPECT_EQ(ErrorNumberOf([&] {
              ConvertTextArguments(method, {"x", "abc"});
            }),
            error::kTypeMismatch);
}

}  // namespace
}  // namespace kalvune::host
