/*
 * Tests Collection through a fixture of three items under mixed-case keys. They cover lookup by
 * any numeric type and by key in any letter case, the error code of each bad index, rejection of
 * duplicate keys, how positions shift after a removal, key lookup at sizes on both sides of the
 * index threshold, late-bound calls, and the release of items together with the collection.
 */
#include "platform/automation/collection.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/automation/automation_testing.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

// A collection of "a", "b", "c" under the keys "KeyA", "KeyB" and "KeyC".
class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    collection_ = New<Collection>();
    for (const char16_t* name : {u"a", u"b", u"c"}) {
      // ToUpper of the name gives the keys "KeyA", "KeyB" and "KeyC".
      collection_->Add(Variant(name), Text(u"Key") + ToUpper(name));
    }
  }

  std::vector<Text> Items() const {
    std::vector<Text> items;
    // Walks begin() to end(), so the texts come out in position order.
    for (const Variant& item : *collection_) items.push_back(ToText(item));
    return items;
  }

  Ref<Collection> collection_;
};

TEST_F(CollectionTest, ItemByPositionOfAnyNumericType) {
  // Both 1.5 and 2.5 select "b" (position 2). A Currency of 30000 ticks selects position 3.
  const std::vector<std::pair<Variant, Text>> cases = {
      {std::int16_t{1}, u"a"}, {2, u"b"}, {3.0, u"c"}, {1.5, u"b"}, {2.5, u"b"},
      {Currency{30000}, u"c"},
  };
  for (const auto& [index, item] : cases) {
    EXPECT_EQ(collection_->Item(index), Variant(item)) << Describe(index);
  }
}

TEST_F(CollectionTest, ItemByKeyInAnyCase) {
  EXPECT_EQ(collection_->Item(u"keyb"), Variant(u"b"));
  EXPECT_EQ(collection_->Item(u"KEYC"), Variant(u"c"));
}

TEST_F(CollectionTest, LookupErrors) {
  // Empty counts as the number 0 and raises 9. The text "1" is a key and raises 5. Null raises
  // invalid use of null.
  const std::vector<std::pair<Variant, std::int32_t>> cases = {
      {0, error::kSubscriptOutOfRange},
      {4, error::kSubscriptOutOfRange},
      {-1, error::kSubscriptOutOfRange},
      {Variant(), error::kSubscriptOutOfRange},
      {u"KeyD", error::kInvalidArgument},
      {u"1", error::kInvalidArgument},
      {Variant::Null(), error::kInvalidUseOfNull},
  };
  for (const auto& c : cases) {
    const Variant& index = c.first;
    // Item and Remove both resolve their argument through PositionOf, so each case must raise the
    // same code from both.
    EXPECT_THAT([&] { collection_->Item(index); }, RaisesAutomationError(c.second))
        << Describe(index);
    EXPECT_THAT([&] { collection_->Remove(index); }, RaisesAutomationError(c.second))
        << Describe(index);
  }
  // None of the failed Remove calls took an item out.
  EXPECT_EQ(collection_->Count(), 3);
}

TEST_F(CollectionTest, DuplicateKeyInAnyCaseIsRejectedAndChangesNothing) {
  // "KEYA" matches the existing "KeyA" once letter case is ignored.
  EXPECT_THAT([&] { collection_->Add(u"d", u"KEYA"); },
              RaisesAutomationError(error::kDuplicateKey));
  EXPECT_EQ(collection_->Count(), 3);
  // The rejected Add changed neither the items nor their order.
  EXPECT_EQ(Items(), (std::vector<Text>{u"a", u"b", u"c"}));
  collection_->Add(u"d");  // items without a key never collide
  collection_->Add(u"e");
  EXPECT_EQ(collection_->Count(), 5);
}

TEST_F(CollectionTest, RemoveShiftsPositionsAndKeepsKeysRight) {
  // Removes "a" and its key; "b" and "c" move from positions 2 and 3 to 1 and 2.
  collection_->Remove(1);
  EXPECT_EQ(Items(), (std::vector<Text>{u"b", u"c"}));
  // "KeyC" still finds its item, although the item's position has moved from 3 to 2.
  EXPECT_EQ(collection_->Item(u"KeyC"), Variant(u"c"));
  EXPECT_EQ(collection_->Item(1), Variant(u"b"));
  collection_->Remove(u"keyb");
  EXPECT_EQ(Items(), (std::vector<Text>{u"c"}));
  EXPECT_THAT([&] { collection_->Item(u"KeyA"); }, RaisesAutomationError(error::kInvalidArgument));
  // After its item was removed, the key "KeyA" can be used for a new item.
  collection_->Add(u"a again", u"KeyA");  // a removed key is free again
  EXPECT_EQ(collection_->Item(u"KeyA"), Variant(u"a again"));
  EXPECT_EQ(collection_->Item(u"KeyC"), Variant(u"c"));
}

// Small collections find keys by a scan and large ones through an index; both must behave alike
// on either side of the size where the index starts, and after removals that cross it.
TEST(CollectionSizeTest, KeysBehaveAlikeAtEverySize) {
  // Each round adds two items, so a size of 17 holds 34 items. Keyed and unkeyed items alternate,
  // so the i-th keyed item sits at position 2i+1.
  for (const int size : {1, 15, 16, 17, 40}) {
    SCOPED_TRACE(size);
    const Ref<Collection> collection = New<Collection>();
    for (int i = 0; i < size; ++i) {
      // Puts an unkeyed item after each keyed one, so a key's position is never the same as its
      // count of keys.
      collection->Add(Variant(i), u"Key" + DecimalText(i));
      collection->Add(Variant(u"unkeyed"));
    }
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(collection->Item(u"KEY" + DecimalText(i)), Variant(i));
      EXPECT_EQ(collection->ItemByKey(u"key" + DecimalText(i)), Variant(i));
    }
    // "kEy0" is the same key as "Key0" once case is ignored.
    EXPECT_THAT([&] { collection->Add(Variant(0), u"kEy0"); },
                RaisesAutomationError(error::kDuplicateKey));
    // Key numbers run from 0 to size-1, so "Key"+size is one past the last key.
    EXPECT_THAT([&] { collection->ItemByKey(u"Key" + DecimalText(size)); },
                RaisesAutomationError(error::kInvalidArgument));

    // Removing the first pair shifts every later position down by two; the keys follow.
    collection->Remove(u"key0");
    // Removing "key0" took position 1, so its unkeyed partner now sits at position 1.
    collection->Remove(1);
    EXPECT_EQ(collection->Count(), 2 * size - 2);
    for (int i = 1; i < size; ++i) {
      EXPECT_EQ(collection->Item(u"Key" + DecimalText(i)), Variant(i));
      // Item i was at 2i+1 and now sits two places lower, at 2i-1. For i = 1 that is position 1.
      EXPECT_EQ(collection->Item(2 * i - 1), Variant(i));
    }
    // Key0 was freed by the removal, so it can be added again.
    collection->Add(Variant(u"again"), u"Key0");
    EXPECT_EQ(collection->Item(u"KEY0"), Variant(u"again"));
  }
}

TEST_F(CollectionTest, LateBoundMembers) {
  // The calls go through Ref<Object>, so they reach Collection::Invoke and its member table.
  const Ref<Object> object = collection_;
  CallMember(object, u"add", {u"d", u"KeyD"});
  CallMember(object, u"Add", {u"e"});
  // An Empty second argument adds "f" without a key, which makes the count 6.
  CallMember(object, u"Add", {u"f", Variant()});
  EXPECT_EQ(GetMember(object, u"Count"), Variant(6));
  EXPECT_EQ(CallMember(object, u"Item", {u"keyd"}), Variant(u"d"));
  // The default member called with 5 reads position 5 of a, b, c, d, e, which is "e".
  EXPECT_EQ(GetMember(object, u"", {5}), Variant(u"e"));
  CallMember(object, u"Remove", {u"KeyA"});
  EXPECT_EQ(GetMember(object, u"count"), Variant(5));
  EXPECT_THAT(
      [&] {
        // Three arguments fail the count check inside the Add lambda.
        CallMember(object, u"Add", {1, u"k", 3});
      },
      RaisesAutomationError(error::kWrongArgumentCount));
  EXPECT_THAT(
      [&] {
        CallMember(object, u"Add", {u"x", u"keyb"});
      },
      RaisesAutomationError(error::kDuplicateKey));
  // Item is registered only as a method, so assigning through it raises no-such-member.
  EXPECT_THAT([&] { PutMember(object, u"Item", u"x", {1}); },
              RaisesAutomationError(error::kNoSuchMember));
  EXPECT_EQ(TypeName(Variant(object)), u"Collection");
}

TEST(CollectionLifetimeTest, ItemsAreReleasedWithTheCollection) {
  bool alive = true;
  // Flag clears the caller's bool when it is destroyed, so the test can see when the collection
  // releases it.
  struct Flag : Object {
    explicit Flag(bool& alive) : alive(alive) {}
    ~Flag() override { alive = false; }
    bool& alive;
  };
  {
    const Ref<Collection> collection = New<Collection>();
    collection->Add(New<Flag>(alive));
    EXPECT_TRUE(alive);
  }
  // Leaving the scope released the collection, and with it its only reference to the Flag.
  EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace kalvune
