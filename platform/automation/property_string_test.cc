/*
 * Tests the property reader through ParseProperties and PropertyOf: a table of strings with the
 * lists they split into, lookup of a key in any case with the first occurrence winning, and a long
 * list of braced values read in one pass.
 */
#include "platform/automation/property_string.h"

#include <gtest/gtest.h>

namespace kalvune {
namespace {

struct Case {
  const char16_t* input;
  PropertyList properties;
};

TEST(PropertyStringTest, ReadsTheComponentsSyntax) {
  // Two cases show the empty-key rule: in "a=1;;b=2" the empty value leaves the second ";" at the
  // front of the next key, which becomes ";b", and in "a=1;=2;b=3" the empty key before "2" ends
  // the list, so b is never read.
  const Case cases[] = {
      {u"", {}},
      {u"a=1;b=2;", {{u"a", u"1"}, {u"b", u"2"}}},
      {u" a = 1 ; b = 2 ", {{u"a", u"1"}, {u"b", u"2"}}},
      {u"a=x=y;b=2", {{u"a", u"x=y"}, {u"b", u"2"}}},
      {u"a={x;y=z};b=2", {{u"a", u"x;y=z"}, {u"b", u"2"}}},
      {u"a={ x }tail;b=2", {{u"a", u"x"}, {u"b", u"2"}}},
      {u"a={x{y}z};b=2", {{u"a", u"x{y"}, {u"b", u"2"}}},
      {u"a={x;b=2", {{u"a", u"x;b=2"}}},
      {u"a=1;b", {{u"a", u"1"}, {u"b", u""}}},
      {u"a=1;;b=2", {{u"a", u"1"}, {u";b", u"2"}}},
      {u"a=1;=2;b=3", {{u"a", u"1"}}},
      {u"=1;b=2", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseProperties(c.input), c.properties) << ToUtf8(c.input);
  }
}

TEST(PropertyStringTest, PropertyOfFindsKeysInAnyCaseAndTheFirstOccurrence) {
  const TextView props = u"ConnectString={Driver=X;Server=h};userid=7;UserID=8;Language=";
  EXPECT_EQ(PropertyOf(props, u"connectstring"), u"Driver=X;Server=h");
  EXPECT_EQ(PropertyOf(props, u"UserID"), u"7");
  EXPECT_EQ(PropertyOf(props, u"Language"), u"");
  EXPECT_EQ(PropertyOf(props, u"Missing"), u"");
}

// Every value is braced and holds a ";", so each of the 100000 properties takes the brace path of
// Next.
TEST(PropertyStringTest, AHundredThousandKeysAreReadInLinearTime) {
  Text props;
  for (int i = 0; i < 100000; ++i)
    props += u"Key" + DecimalText(i) + u"={v;" + DecimalText(i) + u"};";
  props += u"Last=end";
  const PropertyList properties = ParseProperties(props);
  // The generated keys plus Last=end, which has no ";" and ends the list at the end of the string.
  ASSERT_EQ(properties.size(), 100001u);
  EXPECT_EQ(properties[99999], (std::pair<Text, Text>(u"Key99999", u"v;99999")));
  // The lookup folds case and has to pass every generated key before it reaches the last one.
  EXPECT_EQ(PropertyOf(props, u"last"), u"end");
}

}  // namespace
}  // namespace kalvune
