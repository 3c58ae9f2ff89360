/*
 * Tests ValueList directly and through Invoke. Covered are appending with returned positions,
 * error 9 for positions outside 1..Count on both read and write, replacing an object at one
 * position, and late-bound names with any case, the default member, numeric position arguments and
 * the errors for a missing argument or an unknown put.
 */
#include "platform/automation/value_list.h"

#include <gtest/gtest.h>

#include "platform/automation/automation_testing.h"
#include "platform/automation/value_dictionary.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

TEST(ValueListTest, AddAppendsAndCounts) {
  ValueList list;
  EXPECT_EQ(list.Count(), 0);
  // Add returns the position it just filled: 1, then 2. LastIndex always equals Count.
  EXPECT_EQ(list.Add(u"a"), 1);
  EXPECT_EQ(list.Add(2), 2);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.LastIndex(), 2);
  EXPECT_EQ(list.Item(1), Variant(u"a"));
  EXPECT_EQ(list.Item(2), Variant(2));
}

TEST(ValueListTest, PositionsOutOfRangeRaise9) {
  ValueList list;
  // An empty list has no valid position, so even 1 raises.
  for (const std::int32_t position : {0, 1, -1}) {
    EXPECT_THAT([&] { list.Item(position); }, RaisesAutomationError(error::kSubscriptOutOfRange));
  }
  list.Add(1);
  for (const std::int32_t position : {0, 2}) {
    EXPECT_THAT([&] { list.Item(position); }, RaisesAutomationError(error::kSubscriptOutOfRange));
    // A failed write leaves the list unchanged, which the Count check after the loop confirms.
    EXPECT_THAT([&] { list.SetItem(position, 5); },
                RaisesAutomationError(error::kSubscriptOutOfRange));
  }
  EXPECT_EQ(list.Count(), 1);
}

TEST(ValueListTest, SetItemReplacesTheObjectAtAPosition) {
  ValueList list;
  const Ref<ValueDictionary> first = New<ValueDictionary>();
  const Ref<ValueDictionary> second = New<ValueDictionary>();
  // The same object goes in twice. Replacing position 2 must leave position 1 still holding first.
  list.Add(first);
  list.Add(first);
  list.SetItem(2, second);
  EXPECT_EQ(list.Item(1).object().get(), first.get());
  EXPECT_EQ(list.Item(2).object().get(), second.get());
}

TEST(ValueListTest, LateBoundMembers) {
  const Ref<Object> list = New<ValueList>();
  const Ref<Object> row = New<ValueDictionary>();
  EXPECT_EQ(CallMember(list, u"Add", {row}), Variant(1));
  CallMember(list, u"add", {u"two"});
  EXPECT_EQ(GetMember(list, u"Count"), Variant(2));
  EXPECT_EQ(GetMember(list, u"LastIndex"), Variant(2));
  EXPECT_EQ(GetMember(list, u"Item", {1}).object().get(), row.get());
  PutMemberRef(list, u"Item", row, {2});
  // Positions given as a double (2.0) or a 16-bit integer (the next put) are converted with
  // ToInt32, so they select the same items as 2 and 1.
  EXPECT_EQ(GetMember(list, u"", {2.0}).object().get(), row.get());
  PutMember(list, u"", u"three", {std::int16_t{1}});
  EXPECT_EQ(GetMember(list, u"item", {1}), Variant(u"three"));
  EXPECT_THAT([&] { GetMember(list, u"Item", {3}); },
              RaisesAutomationError(error::kSubscriptOutOfRange));
  EXPECT_THAT([&] { CallMember(list, u"Add"); }, RaisesAutomationError(error::kWrongArgumentCount));
  // Count has no put form, so writing it raises no-such-member rather than a count error.
  EXPECT_THAT([&] { PutMember(list, u"Count", 5); }, RaisesAutomationError(error::kNoSuchMember));
}

}  // namespace
}  // namespace kalvune
