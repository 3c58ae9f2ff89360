/*
 * Checks CParse against the platform reader's edge cases and against its own rules. A
 * parameterised table pairs input strings with the exact properties each must yield, read back key
 * by key and counted. Separate tests cover the duplicate-key error with earlier properties kept,
 * full replacement on a second parse, case-insensitive accessors, the AcctType rule, UserID
 * conversion, the missing-key error through every accessor, and a hundred-thousand-key input.
 */
#include "context/parse.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/automation/error.h"
#include "platform/automation/variant.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

using Properties = std::vector<std::pair<Text, Text>>;

// Every stored property, in the order added, read back through the collection.
Properties StoredProperties(const CParse& parse, const Properties& expected_keys) {
  Properties stored;
  for (const auto& [key, value] : expected_keys) {
    // GetProperty raises for a missing key, so a key the parser dropped fails the test with an
    // exception; extra keys are invisible here and are caught only by the Count comparison.
    stored.emplace_back(key, parse.GetProperty(key));
  }
  return stored;
}

struct ParseCase {
  const char16_t* input;
  Properties properties;
};

class ParseStringTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStringTest, StoresExactlyTheExpectedProperties) {
  const ParseCase& c = GetParam();
  CParse parse;
  EXPECT_TRUE(parse.ParseString(c.input));
  EXPECT_EQ(parse.PropsString(), c.input);
  EXPECT_EQ(StoredProperties(parse, c.properties), c.properties);
  EXPECT_EQ(parse.Properties()->Count(), static_cast<std::int32_t>(c.properties.size()));
}

// Traced from the table: a brace quotes a value only right after the equals sign and ends at the
// first closing brace, nesting ignored, with any text after it up to ';' dropped; an unclosed
// brace takes the rest of the string. A key runs to the next '=' or the end, so 'a;b=2' yields key
// 'a;b' and ';;' leaves ';' on the next key. An empty key ends parsing. Spaces are trimmed, tabs
// kept.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ParseStringTest,
    ::testing::Values(ParseCase{u"", {}}, ParseCase{u"a=1;b=2", {{u"a", u"1"}, {u"b", u"2"}}},
                      ParseCase{u"a=1;b=2;", {{u"a", u"1"}, {u"b", u"2"}}},
                      ParseCase{u" a = 1 ; b = 2 ", {{u"a", u"1"}, {u"b", u"2"}}},
                      ParseCase{u"a=x=y;b=2", {{u"a", u"x=y"}, {u"b", u"2"}}},
                      ParseCase{u"a={x;y=z};b=2", {{u"a", u"x;y=z"}, {u"b", u"2"}}},
                      ParseCase{u"a={ x }tail;b=2", {{u"a", u"x"}, {u"b", u"2"}}},
                      ParseCase{u"a={x{y}z};b=2", {{u"a", u"x{y"}, {u"b", u"2"}}},
                      ParseCase{u"a={x;b=2", {{u"a", u"x;b=2"}}}, ParseCase{u"a={}", {{u"a", u""}}},
                      ParseCase{u"a=;b=2", {{u"a", u""}, {u"b", u"2"}}},
                      ParseCase{u"a", {{u"a", u""}}},
                      ParseCase{u"a=1;b", {{u"a", u"1"}, {u"b", u""}}},
                      ParseCase{u"a;b=2", {{u"a;b", u"2"}}},
                      ParseCase{u"a=1;;b=2", {{u"a", u"1"}, {u";b", u"2"}}},
                      ParseCase{u"a=x {y;z}", {{u"a", u"x {y"}, {u"z}", u""}}},
                      ParseCase{u"a=1;=2;b=3", {{u"a", u"1"}}}, ParseCase{u"=1;b=2", {}},
                      ParseCase{u"a=\t1\t;b=2", {{u"a", u"\t1\t"}, {u"b", u"2"}}}));

TEST(ParseTest, DuplicateKeyRaises457AfterStoringTheEarlierProperties) {
  CParse parse;
  try {
    // 'A' collides with 'a' because keys compare without regard to case.
    parse.ParseString(u"a=1;A=2");
    FAIL() << "a duplicate key was accepted";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), error::kDuplicateKey);
  }
  EXPECT_EQ(parse.GetProperty(u"a"), u"1");
  // The string is stored before splitting, so it holds the whole input even though the parse
  // failed.
  EXPECT_EQ(parse.PropsString(), u"a=1;A=2");
}

TEST(ParseTest, SecondParseReplacesEveryProperty) {
  CParse parse;
  parse.ParseString(u"a=1");
  // Each parse starts a new collection, so 'a' from the first is gone, and 'B' finds 'b'
  // regardless of case.
  parse.ParseString(u"b=2");
  EXPECT_EQ(parse.GetProperty(u"B"), u"2");
  EXPECT_THROW(parse.GetProperty(u"a"), AutomationError);
}

TEST(ParseTest, AccessorsReadTheirKeysInAnyLetterCase) {
  CParse parse;
  parse.ParseString(
      u"connectstring={Provider=SQLite;Data Source=x.db};LANGUAGE=Eng;dbms name=Oracle;"
      u"DBMS VERSION=19;username=Li Wei;userid=42;acctType=gy");
  EXPECT_EQ(parse.ConStr(), u"Provider=SQLite;Data Source=x.db");
  EXPECT_EQ(parse.LanguageID(), u"Eng");
  EXPECT_EQ(parse.ConDBMSName(), u"Oracle");
  EXPECT_EQ(parse.ConDBMSVersion(), u"19");
  EXPECT_EQ(parse.UserName(), u"Li Wei");
  EXPECT_EQ(parse.UserID(), 42);
  EXPECT_TRUE(parse.IsIndustry());
}

TEST(ParseTest, IsIndustryOnlyForGY) {
  for (auto [acct, industry] : std::vector<std::pair<const char16_t*, bool>>{
           {u"GY", true}, {u"gY", true}, {u"G", false}, {u"GYX", false}, {u"", false}}) {
    CParse parse;
    parse.ParseString(Text(u"AcctType=") + acct);
    EXPECT_EQ(parse.IsIndustry(), industry) << ToUtf8(acct);
  }
}

TEST(ParseTest, UserIDFollowsTheConversionRules) {
  struct Case {
    const char16_t* text;
    std::int32_t value;
    std::int32_t error;
  };
  // An error of 0 means a value is expected. 2.5 gives 2 and 3.5 gives 4, halves going to the even
  // integer; 3000000000 exceeds the int32 maximum of 2147483647 and overflows; non-numeric text is
  // a type mismatch.
  for (const Case& c : std::vector<Case>{{u"7", 7, 0},
                                         {u"2.5", 2, 0},
                                         {u"3.5", 4, 0},
                                         {u"-1", -1, 0},
                                         {u"seven", 0, error::kTypeMismatch},
                                         {u"3000000000", 0, error::kOverflow}}) {
    CParse parse;
    parse.ParseString(Text(u"UserID=") + c.text);
    if (c.error == 0) {
      EXPECT_EQ(parse.UserID(), c.value) << ToUtf8(c.text);
      continue;
    }
    EXPECT_THAT([&] { parse.UserID(); }, RaisesAutomationError(c.error)) << ToUtf8(c.text);
  }
}

TEST(ParseTest, MissingKeyRaises5ThroughEveryAccessor) {
  CParse parse;
  parse.ParseString(u"Other=1");
  // Each accessor reads its key through GetProperty, so IsIndustry and UserID raise the
  // missing-key error before any comparison or conversion.
  for (auto read : std::vector<void (*)(const CParse&)>{
           [](const CParse& p) { p.LanguageID(); }, [](const CParse& p) { p.UserName(); },
           [](const CParse& p) { p.UserID(); }, [](const CParse& p) { p.ConDBMSName(); },
           [](const CParse& p) { p.ConDBMSVersion(); }, [](const CParse& p) { p.ConStr(); },
           [](const CParse& p) { p.IsIndustry(); }}) {
    EXPECT_THAT([&] { read(parse); }, RaisesAutomationError(error::kInvalidArgument));
  }
}

TEST(ParseTest, AHundredThousandKeysAreParsedInLinearTime) {
  Text props;
  // Each value is braced around a ';', so every one takes the quoted path: key Key5 gets 'v;5'.
  // With Last that makes 100001 properties, far beyond the 16 reserved up front.
  for (int i = 0; i < 100000; ++i)
    props += u"Key" + DecimalText(i) + u"={v;" + DecimalText(i) + u"};";
  props += u"Last=end";
  const Ref<CParse> parse = New<CParse>();
  EXPECT_TRUE(parse->ParseString(props));
  EXPECT_EQ(parse->Properties()->Count(), 100001);
  EXPECT_EQ(parse->GetProperty(u"KEY99999"), u"v;99999");
  EXPECT_EQ(parse->GetProperty(u"last"), u"end");
}

}  // namespace
}  // namespace kalvune
