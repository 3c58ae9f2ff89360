/*
 * Tests the UTF-16 text helpers: UTF-8 conversion and its length count, replacement of ill-formed
 * input, trimming of U+0020 only, ICU case mapping, case-insensitive comparison, search and
 * hashing, and decimal digits. Most tests run tables of cases, and each case is checked against
 * several functions that must agree, such as CompareIgnoreCase in both orders, EqualsIgnoreCase
 * and CaseFoldKey.
 */
#include "platform/automation/text.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>
#include <vector>

namespace kalvune {
namespace {

TEST(TextTest, Utf8RoundTrip) {
  // Characters of one, three and four UTF-8 bytes. Utf8Length must equal the converted size
  // exactly, since ToUtf8 sizes its buffer from it.
  for (const char* utf8 : {"", "plain", "计算错误,请重试", "€ and 😀"}) {
    const Text text = FromUtf8(utf8);
    EXPECT_EQ(ToUtf8(text), utf8);
    EXPECT_EQ(Utf8Length(text), std::string_view(utf8).size());
  }
  // A large text takes its own size in UTF-8, not room for three bytes a unit.
  EXPECT_LT(ToUtf8(Text(100000, u'a')).capacity(), 110000u);
  EXPECT_EQ(FromUtf8(std::string_view()), u"");
  EXPECT_EQ(ToUtf8(TextView()), "");
  EXPECT_EQ(FromUtf8("计算"), u"计算");
  EXPECT_EQ(FromUtf8("😀"), u"\U0001F600");
  EXPECT_EQ(FromUtf8("😀").size(), 2u);  // lengths count UTF-16 code units
}

TEST(TextTest, IllFormedInputIsReplacedNotRejected) {
  EXPECT_EQ(FromUtf8("a\xff"
                     "b"),
            u"a\uFFFDb");
  EXPECT_EQ(FromUtf8("\xe8\xae"), u"\uFFFD");                         // truncated sequence
  EXPECT_EQ(ToUtf8(Text(u"x") + char16_t{0xD800}), "x\xef\xbf\xbd");  // lone surrogate
  // Lone surrogates, including a trail unit before a lead unit, count three bytes each, the size
  // of U+FFFD as ToUtf8 writes it.
  for (const Text& lone : {Text(1, char16_t{0xD800}), Text(1, char16_t{0xDC00}),
                           Text({char16_t{0xDC00}, char16_t{0xD800}})}) {
    EXPECT_EQ(Utf8Length(lone), ToUtf8(lone).size());
  }
}

TEST(TextTest, TrimmingRemovesOnlyTheSpaceCharacter) {
  struct Case {
    TextView input, both, leading, trailing;
  };
  // Tabs and the ideographic space survive all three trims, and IsBlank must agree with TrimSpaces
  // leaving nothing.
  const std::vector<Case> cases = {
      {u"  ab ", u"ab", u"ab ", u"  ab"},
      {u"\tab\t", u"\tab\t", u"\tab\t", u"\tab\t"},
      {u" \t ", u"\t", u"\t ", u" \t"},
      {u"   ", u"", u"", u""},
      {u"", u"", u"", u""},
      {u"\u3000x", u"\u3000x", u"\u3000x", u"\u3000x"},  // ideographic space is not U+0020
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpaces(c.input), c.both);
    EXPECT_EQ(TrimLeadingSpaces(c.input), c.leading);
    EXPECT_EQ(TrimTrailingSpaces(c.input), c.trailing);
    EXPECT_EQ(IsBlank(c.input), c.both.empty());
  }
}

TEST(TextTest, CaseMapping) {
  // The result is one unit longer than the input, which the first buffer guess of the ICU wrapper
  // has room for.
  EXPECT_EQ(ToUpper(u"straße"), u"STRASSE");
  EXPECT_EQ(ToUpper(u"abc-ä"), u"ABC-Ä");
  EXPECT_EQ(ToLower(u"ÄBC"), u"äbc");
  EXPECT_EQ(ToLower(u"\U00010400"), u"\U00010428");  // a letter outside the basic plane
  EXPECT_EQ(ToUpper(u"计算"), u"计算");
  EXPECT_EQ(ToUpper(u""), u"");
  EXPECT_EQ(ToLower(TextView()), u"");  // an empty view without storage
  // The root locale: no Turkish dotless i.
  EXPECT_EQ(ToUpper(u"i"), u"I");
}

TEST(TextTest, ComparisonIgnoresCase) {
  struct Case {
    TextView a, b;
    int order;
  };
  // Comparison uses full case folding, so ß equals SS and a letter outside the basic plane equals
  // its lower case; a view without storage compares as empty text.
  const std::vector<Case> cases = {
      {u"Provider", u"PROVIDER", 0},
      {u"straße", u"STRASSE", 0},
      {u"ä", u"Ä", 0},
      {u"", u"", 0},
      {u"a", u"b", -1},
      {u"B", u"a", 1},
      {TextView(), u"True", -1},
      {TextView(), u"", 0},
      {u"abc", u"abcd", -1},
      {u"Key1", u"key2", -1},
      {u"\U00010400", u"\U00010428", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.a) + " / " + ToUtf8(c.b));
    EXPECT_EQ(CompareIgnoreCase(c.a, c.b), c.order);
    // The reversed order must give the opposite sign, and the equality and the folded key must
    // follow the same rule.
    EXPECT_EQ(CompareIgnoreCase(c.b, c.a), -c.order);
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.order == 0);
    EXPECT_EQ(CaseFoldKey(c.a) == CaseFoldKey(c.b), c.order == 0);
  }
}

TEST(TextTest, FindIgnoreCase) {
  struct Case {
    TextView haystack, needle;
    std::size_t from, position;
  };
  constexpr std::size_t npos = Text::npos;
  // An empty needle is found at from itself, while a from past the end gives npos.
  const std::vector<Case> cases = {
      {u"Data Source=X", u"source", 0, 5},
      {u"abcABC", u"abc", 1, 3},
      {u"abcABC", u"abc", 4, npos},
      {u"abc", u"x", 0, npos},
      {u"abc", u"", 2, 2},
      {u"abc", u"a", 4, npos},
      {u"xßy", u"SS", 0, 1},    // the whole ß matches
      {u"xßy", u"s", 0, npos},  // half of ß is no match
      {u"a\U00010400b", u"\U00010428", 0, 1},
      {u"计算错误", u"错误", 0, 2},
      {u"Driver={PostgreSQL Unicode}", u"postgresql", 3, 8},
      {u"x\u212A", u"k", 0, 1},  // KELVIN SIGN folds to an ASCII letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindIgnoreCase(c.haystack, c.needle, c.from), c.position)
        << ToUtf8(c.haystack) << " / " << ToUtf8(c.needle);
  }
}

TEST(TextTest, IgnoreCaseHashAgreesWithIgnoreCaseEqual) {
  // The hash runs over the folded text, so keys that differ only in case, or in ß against SS, land
  // in the same bucket.
  EXPECT_EQ(IgnoreCaseHash()(u"Multiple Results"), IgnoreCaseHash()(u"MULTIPLE results"));
  EXPECT_EQ(IgnoreCaseHash()(u"Straße"), IgnoreCaseHash()(u"STRASSE"));
  std::unordered_set<Text, IgnoreCaseHash, IgnoreCaseEqual> keys{u"FNumber"};
  // Both functors are transparent, so a TextView looks up without a Text being built.
  EXPECT_TRUE(keys.contains(TextView(u"fnumber")));
  EXPECT_FALSE(keys.contains(TextView(u"fnumbers")));
  // The same key in another case counts as already present, so it is not inserted.
  EXPECT_FALSE(keys.insert(u"FNUMBER").second);
}

TEST(TextTest, DecimalText) {
  const std::vector<std::pair<std::int64_t, Text>> cases = {
      {0, u"0"},
      {42, u"42"},
      {-42, u"-42"},
      {std::numeric_limits<std::int64_t>::min(), u"-9223372036854775808"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(DecimalText(number), text);
}

}  // namespace
}  // namespace kalvune
