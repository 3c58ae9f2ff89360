/*
 * Tests ValueDictionary through its own methods and through Invoke via the late-bound helpers.
 * Keys match without regard to case, keep their first spelling and stay in the order they were
 * added, and reads return values exactly as stored. Lookup is checked with key counts on both
 * sides of the switch from scan to index. The tests also cover the errors for bad positions and
 * argument counts, a dictionary that holds itself, and an object whose destructor reads the
 * dictionary. Concurrent writers must lose no key.
 */
#include "platform/automation/value_dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/automation/automation_testing.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

// The third write differs from the first only in case, so it replaces that value instead of adding
// a key: Count stays 2, position 1 keeps "ConnectString", and Item returns "second".
TEST(ValueDictionaryTest, WriteAddsOrReplacesAndKeepsInsertionOrder) {
  ValueDictionary dictionary;
  dictionary.SetItem(u"ConnectString", u"first");
  dictionary.SetItem(u"DBMSName", u"SQL Server");
  dictionary.SetItem(u"CONNECTSTRING", u"second");
  EXPECT_EQ(dictionary.Count(), 2);
  EXPECT_EQ(dictionary.KeyAt(1), u"ConnectString");  // the first spelling stays
  EXPECT_EQ(dictionary.KeyAt(2), u"DBMSName");
  EXPECT_EQ(dictionary.Item(u"connectstring"), Variant(u"second"));
}

// Few keys are found by a scan, many through an index: both alike on either side of the switch.
TEST(ValueDictionaryTest, ManyKeysBehaveAsFew) {
  // Sizes 2 and 40 lie well to either side of the scan-to-index switch, and 15 to 17 sit around
  // it, so every check below runs under both lookups.
  for (const int size : {2, 15, 16, 17, 40}) {
    SCOPED_TRACE(size);
    ValueDictionary dictionary;
    for (int i = 0; i < size; ++i) dictionary.SetItem(u"Key" + DecimalText(i), Variant(i));
    // Rewriting the first key in another spelling must neither move it nor add a key. Count
    // therefore stays size and KeyAt(1) still reads "Key0".
    dictionary.SetItem(u"KEY0", u"replaced");
    EXPECT_EQ(dictionary.Count(), size);
    EXPECT_EQ(dictionary.KeyAt(1), u"Key0");
    EXPECT_EQ(dictionary.Item(u"key0"), Variant(u"replaced"));
    // The last key added is at position size. For size 40 that is "Key39".
    EXPECT_EQ(dictionary.KeyAt(size), u"Key" + DecimalText(size - 1));
    EXPECT_EQ(dictionary.Item(u"kEy" + DecimalText(size - 1)), Variant(size - 1));
    EXPECT_TRUE(dictionary.Exists(u"KEY" + DecimalText(size - 1)));
    // "Key" followed by size is one past the last key written, so it must be absent.
    EXPECT_FALSE(dictionary.Exists(u"Key" + DecimalText(size)));
  }
}

TEST(ValueDictionaryTest, ValuesComeBackUnchanged) {
  ValueDictionary dictionary;
  const Ref<Object> object = New<ValueDictionary>();
  // Null, an object and a currency go in as given. Item does no conversion, and the object comes
  // back as the same pointer.
  dictionary.SetItem(u"null", Variant::Null());
  dictionary.SetItem(u"object", object);
  dictionary.SetItem(u"currency", Currency{12345});
  EXPECT_TRUE(dictionary.Item(u"NULL").IsNull());
  EXPECT_EQ(dictionary.Item(u"Object").object().get(), object.get());
  EXPECT_EQ(dictionary.Item(u"currency"), Variant(Currency{12345}));
  // An absent key reads as Empty, not Null.
  EXPECT_TRUE(dictionary.Item(u"absent").IsEmpty());
  EXPECT_EQ(dictionary.Count(), 3);  // reading an absent key adds nothing
}

TEST(ValueDictionaryTest, ExistsIgnoresCase) {
  ValueDictionary dictionary;
  dictionary.SetItem(u"Multiple Results", 1);
  EXPECT_TRUE(dictionary.Exists(u"MULTIPLE RESULTS"));
  // Case is ignored but spaces are not, so "MultipleResults" is a different key.
  EXPECT_FALSE(dictionary.Exists(u"MultipleResults"));
}

TEST(ValueDictionaryTest, KeyAtOutOfRangeRaises9) {
  ValueDictionary dictionary;
  dictionary.SetItem(u"a", 1);
  // Positions start at 1. With one key, 0, 2 and -1 all raise error 9.
  for (const std::int32_t position : {0, 2, -1}) {
    EXPECT_THAT([&] { dictionary.KeyAt(position); },
                RaisesAutomationError(error::kSubscriptOutOfRange))
        << position;
  }
}

TEST(ValueDictionaryTest, LateBoundMembers) {
  const Ref<Object> dictionary = New<ValueDictionary>();
  // Three keys are written three ways: by Item, by the empty name (the default member), and by
  // Value with a reference put whose value is the dictionary itself.
  PutMember(dictionary, u"Item", u"ds", {u"sDsn"});
  PutMember(dictionary, u"", u"user", {u"UserName"});       // the default member writes
  PutMemberRef(dictionary, u"Value", dictionary, {u"me"});  // so does Value
  EXPECT_EQ(GetMember(dictionary, u"Count"), Variant(3));
  // "UserName" is at position 2 because it was the second key added.
  EXPECT_EQ(CallMember(dictionary, u"KeyAt", {2}), Variant(u"UserName"));
  EXPECT_EQ(GetMember(dictionary, u"item", {u"SDSN"}), Variant(u"ds"));
  EXPECT_EQ(CallMember(dictionary, u"Value", {u"username"}), Variant(u"user"));
  EXPECT_EQ(GetMember(dictionary, u"", {u"sdsn"}), Variant(u"ds"));
  EXPECT_EQ(CallMember(dictionary, u"Exists", {u"ME"}), Variant(true));
  // Exists takes an optional second argument, here Empty. Called with no argument it raises the
  // wrong-argument-count error.
  EXPECT_EQ(CallMember(dictionary, u"Exists", {u"nobody", Variant()}), Variant(false));
  EXPECT_THAT([&] { CallMember(dictionary, u"Exists"); },
              RaisesAutomationError(error::kWrongArgumentCount));
  // 9 is past the three keys, so KeyAt raises subscript out of range.
  EXPECT_THAT([&] { CallMember(dictionary, u"KeyAt", {9}); },
              RaisesAutomationError(error::kSubscriptOutOfRange));
  // The dictionary holds itself: break the cycle so that it ends.
  PutMember(dictionary, u"Item", Variant(), {u"me"});
}

// An object that reads the dictionary it lives in when it ends.
class ReadsOnRelease : public Object {
 public:
  // Holds references, not ownership, to the dictionary and to a counter. Its destructor calls
  // Count on the dictionary, so it can only end while the dictionary's lock is free.
  explicit ReadsOnRelease(ValueDictionary& owner, std::int32_t& seen)
      : owner_(owner), seen_(seen) {}
  ~ReadsOnRelease() override { seen_ = owner_.Count(); }

 private:
  // Both referents are test locals that outlive the object the dictionary holds.
  ValueDictionary& owner_;
  std::int32_t& seen_;
};

TEST(ValueDictionaryTest, AReplacedObjectEndsOutsideTheLock) {
  ValueDictionary dictionary;
  std::int32_t seen = -1;
  // Only the dictionary holds the new object, so replacing the value on the next line ends it and
  // its destructor records Count.
  dictionary.SetItem(u"cell", New<ReadsOnRelease>(dictionary, seen));
  dictionary.SetItem(u"cell", 0);  // would deadlock if the old value ended under the lock
  // The result is 1, not 0, because the key "cell" is still present when its old value ends.
  EXPECT_EQ(seen, 1);
}

// Four threads each add 500 keys of their own and repeatedly rewrite one shared key in two
// spellings. The expected count is 4 * 500 + 1 = 2001.
TEST(ValueDictionaryTest, ConcurrentWritersLoseNoKey) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 500;
  const Ref<ValueDictionary> dictionary = New<ValueDictionary>();
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so that each thread keeps its own key prefix; the dictionary is
    // captured by reference.
    writers.emplace_back([&, t] {
      for (int k = 0; k < kKeysPerThread; ++k) {
        // Keys run from "t0k0" to "t3k499", so no two threads ever write the same key.
        const Text key = FromUtf8("t" + std::to_string(t) + "k" + std::to_string(k));
        dictionary->SetItem(key, t * kKeysPerThread + k);
        // Every thread also writes one shared key, in its own spelling.
        dictionary->SetItem(t % 2 ? u"SHARED" : u"shared", t);
        // A key must be visible to the thread that wrote it at once, even while other threads are
        // adding keys.
        EXPECT_TRUE(dictionary->Exists(key));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  EXPECT_EQ(dictionary->Count(), kThreads * kKeysPerThread + 1);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysPerThread; ++k) {
      // Keys are read back in upper case, such as "T1K7", which must find the value 1 * 500 + 7 =
      // 507.
      const Text key = FromUtf8("T" + std::to_string(t) + "K" + std::to_string(k));
      ASSERT_EQ(dictionary->Item(key), Variant(t * kKeysPerThread + k)) << ToUtf8(key);
    }
  }
  // Which thread wrote the shared key last is not fixed, so only the range 0 to 3 is checked.
  const std::int32_t shared = ToInt32(dictionary->Item(u"Shared"));
  EXPECT_GE(shared, 0);
  EXPECT_LT(shared, kThreads);
}

}  // namespace
}  // namespace kalvune
