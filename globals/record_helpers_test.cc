/*
 * Tests the record and collection helpers. List insertion, splitting and capacity growth are
 * checked on values built in memory. RowToDictionary and RowsToList read a temporary SQLite table
 * through the data access layer, and ClearParameters works on a new command. CacheProfileValue
 * runs against the registered shared property store, where each test uses its own section because
 * the profile group lasts for the whole process. The last test races threads on the first stores
 * into a section.
 */
#include "globals/record_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/complus/shared_property_group_manager.h"
#include "platform/complus/shared_property_store.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/test_databases.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune::globals {
namespace {

// An object that stands for a list item and knows its own name.
class Named : public Object {
 public:
  // Named items let a test read the list's order by name and compare items by reference.
  explicit Named(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// One Named per character, so "ABC" gives a list of three and "" an empty list.
Ref<ValueList> ListOf(const std::string& names) {
  auto list = New<ValueList>();
  for (char name : names) list->Add(New<Named>(std::string(1, name)));
  return list;
}

std::string NamesOf(const Ref<ValueList>& list) {
  std::string names;
  // Every item must be a Named object, or the cast fails.
  for (const Variant& item : *list) names += Cast<Named>(ToObject(item))->name();
  return names;
}

std::vector<std::string> ItemsOf(const Ref<Collection>& collection) {
  std::vector<std::string> items;
  for (const Variant& item : *collection) items.push_back(ToUtf8(ToText(item)));
  return items;
}

// Trace for "ABC" at 2: C is appended (ABCC), B is moved to 3 (ABBC), and X is set at 2 (AXBC). At
// LastIndex + 1 the loop does not run, and X replaces the duplicate.
TEST(InsertListItemTest, MovesTheItemsFromThePositionOneUp) {
  struct Case {
    std::string before;
    std::int32_t position;
    std::string after;
  };
  const Case cases[] = {
      {"ABC", 1, "XABC"}, {"ABC", 2, "AXBC"}, {"ABC", 3, "ABXC"},
      {"ABC", 4, "ABCX"}, {"A", 1, "XA"},     {"A", 2, "AX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " at " + std::to_string(c.position));
    auto list = ListOf(c.before);
    InsertListItem(list, c.position, New<Named>("X"));
    EXPECT_EQ(NamesOf(list), c.after);
  }
}

// The moved items are the same objects, not copies.
TEST(InsertListItemTest, KeepsTheSameObjects) {
  auto list = ListOf("AB");
  const Ref<Object> first = ToObject(list->Item(1));
  const Ref<Object> inserted = New<Named>("X");
  InsertListItem(list, 1, inserted);
  EXPECT_EQ(ToObject(list->Item(1)), inserted);
  EXPECT_EQ(ToObject(list->Item(2)), first);
}

TEST(InsertListItemTest, RaisesTheListsErrorsOutsideItsRange) {
  struct Case {
    std::string before;
    std::int32_t position;
    std::int32_t number;
  };
  const Case cases[] = {
      {"", 1, error::kSubscriptOutOfRange},     // an empty list has no last item
      {"ABC", 0, error::kSubscriptOutOfRange},  // moving down to position 0
      {"ABC", 5, error::kSubscriptOutOfRange},  // beyond the appended place
  };
  // The last item is appended before any error, so each failing list here is already one item
  // longer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " at " + std::to_string(c.position));
    auto list = ListOf(c.before);
    EXPECT_THAT([&] { InsertListItem(list, c.position, New<Named>("X")); },
                RaisesAutomationError(c.number));
  }
}

TEST(InsertListItemTest, ANonObjectToMoveRaises424AfterTheDuplicate) {
  auto list = New<ValueList>();
  list->Add(New<Named>("A"));
  list->Add(Variant(std::int32_t{7}));
  list->Add(New<Named>("C"));
  EXPECT_THAT([&] { InsertListItem(list, 1, New<Named>("X")); },
              RaisesAutomationError(error::kObjectRequired));
  EXPECT_EQ(list->Count(), 4);  // the last item was duplicated before the move failed
}

// Trace for "a;;b;;c" by ";;": a match at 2 gives "a" and the rest ";b;;c". The next match at 3
// gives ";b" and the rest ";c", which has no match and becomes the last piece.
TEST(SplitToCollectionTest, SplitsAndTrimsThePieces) {
  struct Case {
    std::u16string text;
    std::u16string delimiter;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {u" a , b ,c ", u",", {"a", "b", "c"}},
      {u"a,,b", u",", {"a", "", "b"}},
      {u"a,b,", u",", {"a", "b"}},
      {u",", u",", {""}},
      {u"", u",", {}},
      {u"   ", u",", {}},
      {u"abc", u",", {"abc"}},
      {u"\ta\t,b", u",", {"\ta\t", "b"}},  // only spaces are trimmed
      {u"aXbxc", u"X", {"a", "bxc"}},      // compared case-sensitively
      {u"abc", u"B", {"abc"}},
      {u"a;;b;;c", u";;", {"a", ";b", ";c"}},  // one character is skipped after a match
      {u"1\u5143,2\u5143", u"\u5143", {"1", ",2"}},
      {u"abc", u"", {"", "", ""}},  // an empty delimiter matches at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text) + " by " + ToUtf8(c.delimiter));
    EXPECT_EQ(ItemsOf(SplitToCollection(c.text, Variant(c.delimiter))), c.items);
  }
}

// The delimiter is converted to text first, so the number 0 splits at each "0".
TEST(SplitToCollectionTest, ANumberDelimiterIsSearchedAsText) {
  EXPECT_EQ(ItemsOf(SplitToCollection(u"10203", Variant(std::int32_t{0}))),
            (std::vector<std::string>{"1", "2", "3"}));
}

// Null is rejected before the text is trimmed or searched, so even empty text raises.
TEST(SplitToCollectionTest, ANullDelimiterRaises94) {
  for (const std::u16string text : {u"a,b", u""}) {
    EXPECT_THAT([&] { SplitToCollection(text, Variant::Null()); },
                RaisesAutomationError(error::kInvalidUseOfNull))
        << ToUtf8(text);
  }
}

TEST(GrowCapacityTest, GrowsByAnEighthWithinItsBounds) {
  struct Case {
    std::int32_t required;
    std::int32_t before;
    std::int32_t after;
  };
  // Each step is required / 8, held between 4 and 1024. The result is capacity + step when that
  // exceeds `required`, else `required` itself. For 100 from 90, the step is 12 and 90 + 12 gives
  // 102.
  const Case cases[] = {
      {10, 0, 10},            // step 4 does not reach: exactly the requirement
      {100, 90, 102},         // step 12
      {8, 8, 8},              // already enough
      {5, 9, 9},              // more than enough: never shrinks
      {40, 38, 43},           // step 5
      {31, 30, 34},           // step 3 raised to 4
      {39, 38, 42},           // 39 / 8 truncates to 4
      {16000, 14000, 16000},  // step capped from 2000 to 1024 does not reach
      {16000, 15500, 16524},  // the capped step reaches
      {-5, -10, -5},          // step 0 raised to 4 does not reach
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.required) + " from " + std::to_string(c.before));
    std::int32_t capacity = c.before;
    GrowCapacity(c.required, capacity);
    EXPECT_EQ(capacity, c.after);
  }
}

// The step is capped at 1024, and 2147483637 + 1024 passes the 32-bit range, so the error comes
// before `capacity` is assigned.
TEST(GrowCapacityTest, OverflowingTheCapacityRaises6) {
  std::int32_t capacity = 2147483647 - 10;
  EXPECT_THAT([&] { GrowCapacity(2147483647, capacity); }, RaisesAutomationError(error::kOverflow));
  EXPECT_EQ(capacity, 2147483647 - 10);
}

// Rows of a small table, read through the data access layer.
class RecordHelpersDatabaseTest : public ::testing::Test {
 protected:
  // Row 2 has a NULL name, row 3 a NULL amount and row 4 a zero amount. Each test picks rows by
  // FID.
  void SetUp() override {
    database_.RunSql(
        "CREATE TABLE t_Rows (FID INTEGER, FName TEXT, FAmount REAL);"
        "INSERT INTO t_Rows VALUES (1, 'Cash', 10.5);"
        "INSERT INTO t_Rows VALUES (2, NULL, 20);"
        "INSERT INTO t_Rows VALUES (3, '现金', NULL);"
        "INSERT INTO t_Rows VALUES (4, 'Bank', 0);");
  }

  // A client-side cursor. Each call replaces the kept connection with a new one.
  Ref<ado::Recordset> Open(TextView statement) {
    connection_ = New<ado::Connection>();
    connection_->Open(database_.ConnectString());
    connection_->set_cursor_location(ado::adUseClient);
    return connection_->Execute(statement);
  }

  kalvune::testing::TempSqliteDatabase database_{{.load_schema = false}};
  Ref<ado::Connection> connection_;
};

// Keys by position from 1, which shows the order in which the dictionary took them.
std::vector<Text> KeysOf(const Ref<ValueDictionary>& row) {
  std::vector<Text> keys;
  for (std::int32_t i = 1; i <= row->Count(); ++i) keys.push_back(row->KeyAt(i));
  return keys;
}

// Keys follow the SELECT's column order, a NULL stays Null, and lookups ignore case. The recordset
// stays on its row.
TEST_F(RecordHelpersDatabaseTest, RowToDictionaryKeepsNamesOrderAndNulls) {
  auto rows = Open(u"SELECT FName, FID, FAmount FROM t_Rows WHERE FID = 2");
  const Ref<ValueDictionary> row = RowToDictionary(rows);
  EXPECT_EQ(KeysOf(row), (std::vector<Text>{u"FName", u"FID", u"FAmount"}));
  EXPECT_TRUE(row->Item(u"FName").IsNull());
  EXPECT_EQ(ToInt32(row->Item(u"fid")), 2);
  EXPECT_EQ(ToDouble(row->Item(u"FAmount")), 20.0);
  EXPECT_FALSE(rows->eof());  // not moved
  EXPECT_EQ(ToInt32(rows->Fields()->Item(TextView(u"FID"))->Value()), 2);
}

// Both columns map to one key, and the later column's value overwrites the earlier one.
TEST_F(RecordHelpersDatabaseTest, RowToDictionaryLetsTheLaterOfTwoNamesWin) {
  auto rows = Open(u"SELECT FID AS FValue, FName AS FValue FROM t_Rows WHERE FID = 1");
  const Ref<ValueDictionary> row = RowToDictionary(rows);
  EXPECT_EQ(row->Count(), 1);
  EXPECT_EQ(ToText(row->Item(u"FValue")), u"Cash");
}

// An empty result is at EOF from the start, and reading its fields raises.
TEST_F(RecordHelpersDatabaseTest, RowToDictionaryAtEofRaisesTheFieldsError) {
  auto rows = Open(u"SELECT FID FROM t_Rows WHERE FID = 99");
  EXPECT_THAT([&] { RowToDictionary(rows); }, RaisesAutomationError(error::kNoCurrentRecord));
}

// After skipping all four rows the list is empty. Each run leaves the recordset at EOF.
TEST_F(RecordHelpersDatabaseTest, RowsToListTakesTheRowsFromTheCurrentOneOn) {
  struct Case {
    int skipped;
    std::vector<std::int32_t> ids;
  };
  const Case cases[] = {{0, {1, 2, 3, 4}}, {2, {3, 4}}, {4, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("skipping " + std::to_string(c.skipped));
    auto rows = Open(u"SELECT FID, FName FROM t_Rows ORDER BY FID");
    for (int i = 0; i < c.skipped; ++i) rows->MoveNext();
    const Ref<ValueList> list = RowsToList(rows);
    std::vector<std::int32_t> ids;
    for (const Variant& item : *list) {
      ids.push_back(ToInt32(ToObjectOf<ValueDictionary>(item)->Item(u"FID")));
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_TRUE(rows->eof());
  }
}

// Each row gets its own dictionary object.
TEST_F(RecordHelpersDatabaseTest, RowsToListMakesOneDictionaryPerRow) {
  auto rows = Open(u"SELECT FID, FName FROM t_Rows WHERE FID IN (1, 3) ORDER BY FID");
  const Ref<ValueList> list = RowsToList(rows);
  ASSERT_EQ(list->Count(), 2);
  const auto first = ToObjectOf<ValueDictionary>(list->Item(1));
  const auto second = ToObjectOf<ValueDictionary>(list->Item(2));
  EXPECT_NE(first, second);
  EXPECT_EQ(ToText(first->Item(u"FName")), u"Cash");
  EXPECT_EQ(ToText(second->Item(u"FName")), u"现金");
}

// Parameters are deleted at index 0 until none remain. This covers no parameters, one, and
// several.
TEST(ClearParametersTest, DeletesEveryParameter) {
  for (int count : {0, 1, 3}) {
    auto command = New<ado::Command>();
    for (int i = 0; i < count; ++i) {
      command->Parameters()->Append(command->CreateParameter(u"@P" + DecimalText(i), ado::adInteger,
                                                             ado::adParamInput, 0, Variant(i)));
    }
    ClearParameters(command);
    EXPECT_EQ(command->Parameters()->Count(), 0) << count << " parameters";
  }
}

// The profile cache, read back through the store.
class CacheProfileValueTest : public ::testing::Test {
 protected:
  // Registered before each test, since WithoutAStoreRaises429 unregisters it.
  void SetUp() override { complus::RegisterSharedPropertyStore(); }

  // A section name that no other test of this process has used.
  static Text FreshSection() {
    // The counter lasts across the process, so no two tests share a section.
    static std::atomic<int> counter{0};
    return u"Section" + DecimalText(++counter);
  }

  // Opens the same group with the same lock and release settings as CacheProfileValue. The
  // `exists` flag is not checked.
  static Ref<complus::SharedPropertyGroup> Profiles() {
    bool exists = false;
    return New<complus::SharedPropertyGroupManager>()->CreatePropertyGroup(
        u"CachedProfiles", complus::kLockSetGet, complus::kReleaseProcess, exists);
  }

  static Ref<ValueDictionary> SectionDictionary(TextView name) {
    return ToObjectOf<ValueDictionary>(Profiles()->Property(name)->Value());
  }
};

// Upper-case spellings land in the same lower-cased section and key. The later store replaces the
// value, and the key keeps its first place.
TEST_F(CacheProfileValueTest, StoresUnderLowerCasedSectionAndKey) {
  const Text section = FreshSection();
  CacheProfileValue(section, u"DecimalPlaces", Variant(std::int32_t{2}));
  CacheProfileValue(ToUpper(section), u"DECIMALPLACES", Variant(std::int32_t{4}));
  CacheProfileValue(section, u"Currency", Variant(u"RMB"));

  const Ref<ValueDictionary> values = SectionDictionary(ToLower(section));
  EXPECT_EQ(KeysOf(values), (std::vector<Text>{u"decimalplaces", u"currency"}));
  EXPECT_EQ(values->Item(u"decimalplaces"), Variant(std::int32_t{4}));
  EXPECT_EQ(values->Item(u"currency"), Variant(u"RMB"));
  EXPECT_THROW(Profiles()->Property(section), AutomationError);  // only the lower-cased name
}

TEST_F(CacheProfileValueTest, KeepsEachSectionApart) {
  const Text first = ToLower(FreshSection()), second = ToLower(FreshSection());
  CacheProfileValue(first, u"key", Variant(std::int32_t{1}));
  CacheProfileValue(second, u"key", Variant(std::int32_t{2}));
  EXPECT_EQ(SectionDictionary(first)->Item(u"key"), Variant(std::int32_t{1}));
  EXPECT_EQ(SectionDictionary(second)->Item(u"key"), Variant(std::int32_t{2}));
}

TEST_F(CacheProfileValueTest, StoresAnObjectAsTheSameReference) {
  const Text section = ToLower(FreshSection());
  auto object = New<ValueList>();
  CacheProfileValue(section, u"list", Variant(object));
  EXPECT_EQ(ToObject(SectionDictionary(section)->Item(u"list")), Ref<Object>(object));
}

// The section property holds a string, so reading it as a dictionary raises 424.
TEST_F(CacheProfileValueTest, ASectionHoldingNoDictionaryRaises) {
  const Text section = ToLower(FreshSection());
  bool exists = false;
  Profiles()->CreateProperty(section, exists)->SetValue(Variant(u"not a dictionary"));
  EXPECT_THAT([&] { CacheProfileValue(section, u"key", Variant(std::int32_t{1})); },
              RaisesAutomationError(error::kObjectRequired));
}

TEST_F(CacheProfileValueTest, WithoutAStoreRaises429) {
  // Without the manager's ProgID the creation raises 429. The store is registered again so that
  // later tests in the process find it.
  com::ClassRegistry::Instance().Unregister(complus::kSharedPropertyGroupManagerProgId);
  EXPECT_THAT([&] { CacheProfileValue(u"section", u"key", Variant(std::int32_t{1})); },
              RaisesAutomationError(error::kCannotCreateObject));
  complus::RegisterSharedPropertyStore();
}

// Threads that store into one new section at the same moment lose no value: the section's
// dictionary is published once.
TEST_F(CacheProfileValueTest, ConcurrentFirstStoresIntoASectionLoseNoValue) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 4;
  // The race is on the first store into a section only: many short rounds, each on a new
  // section, with the threads spinning at the start so that they reach the store together.
  for (int round = 0; round < 1000; ++round) {
    const Text section = ToLower(FreshSection());
    // Each thread counts itself in and spins until all have arrived, so the first stores start
    // together.
    std::atomic<int> waiting{kThreads};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        try {
          for (int k = 0; k < kKeysPerThread; ++k) {
            // Keys t*4 to t*4+3 never collide across threads, so 16 keys must survive each round.
            CacheProfileValue(section, u"k" + DecimalText(t * kKeysPerThread + k),
                              Variant(std::int32_t{t}));
          }
        } catch (const AutomationError&) {
          ++failures;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // ASSERT stops at the first failing round and reports its number.
    ASSERT_EQ(failures, 0) << "round " << round;
    const Ref<ValueDictionary> values = SectionDictionary(section);
    ASSERT_EQ(values->Count(), kThreads * kKeysPerThread) << "round " << round;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(values->Item(u"k" + DecimalText(t * kKeysPerThread)), Variant(std::int32_t{t}));
    }
  }
}

}  // namespace
}  // namespace kalvune::globals
