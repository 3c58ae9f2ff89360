/*
 * Runs the combination procedures on both backends and checks the exact statements sent, the
 * connections opened and the rows left in t_ItemDetail and t_ItemDetailV. DetailCombinationsTest
 * controls the id the database assigns next and can store finished combinations directly.
 * DetailItemsTest adds item classes and items for the listing. CreationFailureTest uses a SQLite
 * trigger to force a new combination's id to 0, so the creation failure and its translated message
 * can be reached.
 */
#include "globals/detail_combinations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "globals/database_test_support.h"
#include "platform/ado/recordset.h"
#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/statement_recorder.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune::globals {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Fixture shared by the search, insert and dictionary tests, and the base of DetailItemsTest.
class DetailCombinationsTest : public DatabaseTest {
 protected:
  // Makes the database assign `id` to the next combination it stores.
  void NextDetailID(std::int32_t id) {
    // PostgreSQL assigns FDetailID from the column's sequence, so setting it to id - 1 makes the
    // next insert take id.
    if (postgres()) {
      RunSql("SELECT setval(pg_get_serial_sequence('t_itemdetail', 'fdetailid'), " +
             std::to_string(id - 1) + ");");
    } else {
      // On SQLite a seed row with id - 1 makes the next assigned id equal id; its FDetailCount of
      // 99 keeps it from matching any search in these tests.
      RunSql("INSERT INTO t_ItemDetail(FDetailID, FDetailCount) VALUES (" + std::to_string(id - 1) +
             ", 99);");
    }
  }

  // Stores combination `id` with its link rows, as a finished insert leaves it.
  void StoreCombination(std::int32_t id, const std::vector<DetailItem>& items) {
    // For id 31 and items {1,10},{8,7} this builds "(FDetailID,FDetailCount,F1,F8) VALUES
    // (31,2,10,7)" and one t_ItemDetailV insert per item.
    std::string columns = "FDetailID,FDetailCount";
    std::string values = std::to_string(id) + "," + std::to_string(items.size());
    std::string links;
    for (const DetailItem& item : items) {
      columns += ",F" + std::to_string(item.ItemClassID);
      values += "," + std::to_string(item.ItemID);
      links += "INSERT INTO t_ItemDetailV(FDetailID,FItemClassID,FItemID) VALUES (" +
               std::to_string(id) + "," + std::to_string(item.ItemClassID) + "," +
               std::to_string(item.ItemID) + ");";
    }
    RunSql("INSERT INTO t_ItemDetail(" + columns + ") VALUES (" + values + ");" + links);
  }
};

TEST_P(DetailCombinationsTest, WorkedExampleSendsTheFiveStatementsAndStoresTheCombination) {
  NextDetailID(57);
  // {3, 0} is skipped, so FDetailCount is 2 and only F1 and F8 appear in the statements.
  const std::vector<DetailItem> items = {{1, 10}, {3, 0}, {8, 7}};
  Ref<ado::Connection> connection;
  ado::ScopedStatementRecorder recorder;

  EXPECT_EQ(GetItemDetail(Source(), items, 3, true, connection), 57);

  // The statements come in order: search, insert, the search again to learn the assigned id, then
  // one link per non-zero item.
  EXPECT_THAT(
      recorder.statements(),
      ElementsAre(u"Select FDetailID From t_ItemDetail Where FDetailCount = 2 And F1=10 "
                  u"And F8=7",
                  u"Insert Into t_ItemDetail(FDetailCount,F1,F8) values(2,10,7)",
                  u"Select FDetailID From t_ItemDetail Where FDetailCount = 2 And F1=10 "
                  u"And F8=7",
                  u"Insert Into t_ItemDetailV(FDetailID,FItemClassID,FItemID)Values(57,1,10)",
                  u"Insert Into t_ItemDetailV(FDetailID,FItemClassID,FItemID)Values(57,8,7)"));
  // All five statements share the one connection the call opened.
  EXPECT_EQ(recorder.connections().size(), 1u);
  EXPECT_TRUE(connection) << "the new connection is handed back to the caller";
  // F3 is never written and reads 0.
  EXPECT_THAT(Rows(u"SELECT FDetailCount, F1, F3, F8 FROM t_ItemDetail WHERE FDetailID = 57"),
              ElementsAre(u"2,10,0,7"));
  EXPECT_THAT(Rows(u"SELECT FItemClassID, FItemID FROM t_ItemDetailV WHERE FDetailID = 57 "
                   u"ORDER BY FItemClassID"),
              ElementsAre(u"1,10", u"8,7"));
}

TEST_P(DetailCombinationsTest, AFoundCombinationIsReturnedAndNothingIsInserted) {
  // The combination is stored with classes 1 then 8; the search below lists 8 first and still
  // finds it.
  StoreCombination(31, {{1, 10}, {8, 7}});
  // Both AllowInsert values behave the same, because a found combination returns before the flag
  // is read.
  for (bool allow_insert : {true, false}) {
    Ref<ado::Connection> connection;
    ado::ScopedStatementRecorder recorder;
    EXPECT_EQ(GetItemDetail(Source(), std::vector<DetailItem>{{8, 7}, {1, 10}}, 2, allow_insert,
                            connection),
              31);
    EXPECT_THAT(recorder.statements(),
                ElementsAre(u"Select FDetailID From t_ItemDetail Where FDetailCount = 2 And F8=7 "
                            u"And F1=10"));
  }
  // Still the two link rows StoreCombination wrote.
  EXPECT_THAT(Rows(u"SELECT COUNT(*) FROM t_ItemDetailV"), ElementsAre(u"2"));
}

TEST_P(DetailCombinationsTest, NotFoundWithoutAllowInsertReturnsZeroAndWritesNothing) {
  Ref<ado::Connection> connection;
  ado::ScopedStatementRecorder recorder;
  // A negative ItemID is not 0, so it is searched as "F3=-2".
  EXPECT_EQ(GetItemDetail(Source(), std::vector<DetailItem>{{3, -2}}, 1, false, connection), 0);
  EXPECT_THAT(recorder.statements(),
              ElementsAre(u"Select FDetailID From t_ItemDetail Where FDetailCount = 1 And F3=-2"));
  // Nothing is inserted when AllowInsert is false.
  EXPECT_THAT(Rows(u"SELECT COUNT(*) FROM t_ItemDetail"), ElementsAre(u"0"));
}

TEST_P(DetailCombinationsTest, CountZeroTouchesNothing) {
  Ref<ado::Connection> connection;
  ado::ScopedStatementRecorder recorder;
  // The count of 0 ignores the non-empty array.
  EXPECT_EQ(GetItemDetail(Source(), std::vector<DetailItem>{{1, 10}}, 0, true, connection), 0);
  // The caller's connection stays empty, and no connection or statement is recorded.
  EXPECT_FALSE(connection);
  EXPECT_THAT(recorder.connections(), IsEmpty());
  EXPECT_THAT(recorder.statements(), IsEmpty());
}

// With all ItemIDs 0 the search has no item conditions and the insert names no item column.
TEST_P(DetailCombinationsTest, AllItemsZeroStoresAnEmptyCombinationWithoutLinks) {
  NextDetailID(5);
  Ref<ado::Connection> connection;
  ado::ScopedStatementRecorder recorder;
  EXPECT_EQ(GetItemDetail(Source(), std::vector<DetailItem>{{1, 0}, {2, 0}}, 2, true, connection),
            5);
  EXPECT_THAT(recorder.statements(),
              ElementsAre(u"Select FDetailID From t_ItemDetail Where FDetailCount = 0",
                          u"Insert Into t_ItemDetail(FDetailCount) values(0)",
                          u"Select FDetailID From t_ItemDetail Where FDetailCount = 0"));
  // No link rows are written for an empty combination.
  EXPECT_THAT(Rows(u"SELECT COUNT(*) FROM t_ItemDetailV"), ElementsAre(u"0"));
}

// The stored combination lists exactly the items it was searched and inserted with: elements past
// `count` get no link row, so FDetailCount and the link rows agree.
TEST_P(DetailCombinationsTest, LinksOnlyTheElementsThatTheCombinationHolds) {
  NextDetailID(9);
  // Count 3 covers {1,10},{2,0},{4,40}; {8,7} lies past it.
  const std::vector<DetailItem> items = {{1, 10}, {2, 0}, {4, 40}, {8, 7}};
  Ref<ado::Connection> connection;
  ado::ScopedStatementRecorder recorder;
  EXPECT_EQ(GetItemDetail(Source(), items, 3, true, connection), 9);

  EXPECT_THAT(
      recorder.statements(),
      ElementsAre(u"Select FDetailID From t_ItemDetail Where FDetailCount = 2 And F1=10 "
                  u"And F4=40",
                  u"Insert Into t_ItemDetail(FDetailCount,F1,F4) values(2,10,40)",
                  u"Select FDetailID From t_ItemDetail Where FDetailCount = 2 And F1=10 "
                  u"And F4=40",
                  u"Insert Into t_ItemDetailV(FDetailID,FItemClassID,FItemID)Values(9,1,10)",
                  u"Insert Into t_ItemDetailV(FDetailID,FItemClassID,FItemID)Values(9,4,40)"));
  // F8 stays 0 because the element past count is never used.
  EXPECT_THAT(Rows(u"SELECT FDetailCount, F8 FROM t_ItemDetail WHERE FDetailID = 9"),
              ElementsAre(u"2,0"));
  EXPECT_THAT(Rows(u"SELECT FItemClassID, FItemID FROM t_ItemDetailV WHERE FDetailID = 9 "
                   u"ORDER BY FItemClassID"),
              ElementsAre(u"1,10", u"4,40"));
}

TEST_P(DetailCombinationsTest, TheCallerKeepsAndReusesTheConnection) {
  // Both calls search for the same single item, so the second finds the row the first inserted and
  // returns 20 too.
  NextDetailID(20);
  Ref<ado::Connection> connection;
  ado::ScopedStatementRecorder recorder;
  const Ref<CDataSource> source = Source();
  EXPECT_EQ(GetItemDetail(source, std::vector<DetailItem>{{1, 10}}, 1, true, connection), 20);
  const Ref<ado::Connection> first = connection;
  EXPECT_EQ(GetItemDetail(source, std::vector<DetailItem>{{1, 10}}, 1, true, connection), 20);
  // The second call reuses the connection handed back by the first, so only one is recorded.
  EXPECT_EQ(connection, first);
  EXPECT_EQ(recorder.connections().size(), 1u);
}

TEST_P(DetailCombinationsTest, ACountBeyondTheArrayRaisesNineBeforeAnyStatement) {
  Ref<ado::Connection> connection;
  ado::ScopedStatementRecorder recorder;
  EXPECT_THAT(
      [&] {
        // Count 2 over a one-element array.
        GetItemDetail(Source(), std::vector<DetailItem>{{1, 10}}, 2, true, connection);
      },
      RaisesAutomationError(error::kSubscriptOutOfRange));
  // The check comes before the first statement.
  EXPECT_THAT(recorder.statements(), IsEmpty());
}

TEST_P(DetailCombinationsTest, FailuresBeforeAndDuringTheStatementsPassThrough) {
  Ref<ado::Connection> connection;
  {
    ado::ScopedStatementRecorder recorder;
    // The connect string is given without a language.
    const Ref<CDataSource> no_language =
        MakeDataSource(u"ConnectString={" + connect_string() + u"}");
    EXPECT_THAT(
        [&] {
          GetItemDetail(no_language, std::vector<DetailItem>{{1, 10}}, 1, true, connection);
        },
        RaisesAutomationError(error::kInvalidArgument));
    // The missing language raises before any statement.
    EXPECT_THAT(recorder.statements(), IsEmpty());
  }
  EXPECT_THAT(
      [&] {
        // t_ItemDetail has no F99 column, so the provider rejects the search and its error, with a
        // non-empty description, reaches the caller.
        GetItemDetail(Source(), std::vector<DetailItem>{{99, 1}}, 1, true, connection);
      },
      RaisesAutomationError(error::kProviderFailure, ::testing::_, Not(IsEmpty())));
}

TEST_P(DetailCombinationsTest, TheDictionaryFormSearchesItsNonZeroEntries) {
  StoreCombination(44, {{5, 12}});
  const Ref<ValueDictionary> dictionary = New<ValueDictionary>();
  // "3" maps to 0 and is dropped. "5" maps to the numeric text "12", read as 12. "6" maps to an
  // empty Variant, which converts to 0 and is dropped.
  dictionary->SetItem(u"3", std::int32_t{0});
  dictionary->SetItem(u"5", u"12");
  dictionary->SetItem(u"6", Variant());
  Ref<ado::Connection> connection;
  ado::ScopedStatementRecorder recorder;
  // Only F5=12 is searched, with FDetailCount 1, and finds the stored combination 44.
  EXPECT_EQ(GetItemDetailFromDictionary(Source(), dictionary, false, connection), 44);
  EXPECT_THAT(recorder.statements(),
              ElementsAre(u"Select FDetailID From t_ItemDetail Where FDetailCount = 1 And F5=12"));
  EXPECT_TRUE(connection) << "the connection goes back through the dictionary form too";
}

TEST_P(DetailCombinationsTest, TheDictionaryFormWithoutItemsTouchesNothing) {
  const Ref<ValueDictionary> zeros = New<ValueDictionary>();
  zeros->SetItem(u"1", std::int32_t{0});
  zeros->SetItem(u"2", u"0");
  for (const Ref<ValueDictionary>& dictionary :
       {Ref<ValueDictionary>(), New<ValueDictionary>(), zeros}) {
    Ref<ado::Connection> connection;
    ado::ScopedStatementRecorder recorder;
    EXPECT_EQ(GetItemDetailFromDictionary(Source(), dictionary, true, connection), 0);
    EXPECT_FALSE(connection);
    // None of them takes a connection.
    EXPECT_THAT(recorder.connections(), IsEmpty());
  }
}

TEST_P(DetailCombinationsTest, TheDictionaryFormRejectsKeysAndValuesThatAreNoNumbers) {
  struct Case {
    const char16_t* key;
    Variant value;
    std::int32_t number;
  };
  // A bad key raises 13 even with value 0 because the key converts first. Text that is not a
  // number raises 13, and Null raises 94.
  const std::vector<Case> cases = {
      {u"x", Variant(std::int32_t{1}), error::kTypeMismatch},
      {u"x", Variant(std::int32_t{0}), error::kTypeMismatch},
      {u"1", Variant(u"abc"), error::kTypeMismatch},
      {u"1", Variant::Null(), error::kInvalidUseOfNull},
  };
  for (const Case& c : cases) {
    const Ref<ValueDictionary> dictionary = New<ValueDictionary>();
    dictionary->SetItem(c.key, c.value);
    Ref<ado::Connection> connection;
    ado::ScopedStatementRecorder recorder;
    EXPECT_THAT([&] { GetItemDetailFromDictionary(Source(), dictionary, true, connection); },
                RaisesAutomationError(c.number))
        << ToUtf8(c.key);
    // Conversion errors come while the array is built, before any statement.
    EXPECT_THAT(recorder.statements(), IsEmpty());
  }
}

class DetailItemsTest : public DetailCombinationsTest {
 protected:
  void SetUp() override {
    DetailCombinationsTest::SetUp();
    // Seeding is skipped when the base SetUp skipped this backend or failed.
    if (IsSkipped() || HasFatalFailure()) return;
    RunSql(
        "INSERT INTO t_ItemClass(FItemClassID, FNumber, FName) VALUES (1, 'C1', 'Region');"
        "INSERT INTO t_ItemClass(FItemClassID, FNumber, FName) VALUES (8, 'C8', 'Channel');"
        "INSERT INTO t_Item(FItemID, FItemClassID, FNumber, FName) VALUES (10, 1, '01', "
        "'North');"
        "INSERT INTO t_Item(FItemID, FItemClassID, FNumber, FName) VALUES (7, 8, 'A7', "
        "'Retail');");
  }

  // Reads one key of the row dictionary at the given 1-based position as text.
  static Text Value(const Ref<ValueList>& list, std::int32_t row, TextView key) {
    return ToText(ToObjectOf<ValueDictionary>(list->Item(row))->Item(key));
  }
};

// The non-Oracle statement for detail id 57. Its two spaces after Where and three before Order By
// come from the joined dialect pieces.
constexpr char16_t kItemsStatement57[] =
    u"Select i.FItemID,ISNULL(i.FNumber,'') as FItemNumber,ISNULL(i.FName,'') as FItemName,"
    u"ic.FItemClassID,ic.FNumber as FItemClassNumber,ic.FName as FItemClassName From "
    u"t_ItemDetailV vd Left Outer join t_Item i ON vd.FItemID = i.FItemID,t_ItemClass ic "
    u"Where  vd.FDetailID = 57 And vd.FItemClassID = ic.FItemClassID   Order By "
    u"vd.FItemClassID";

TEST_P(DetailItemsTest, WorkedExampleListsTheItemsWithTheirSummary) {
  // The links are inserted with class 8 first; the listing orders by class, so row 1 is class 1.
  RunSql(
      "INSERT INTO t_ItemDetailV(FDetailID,FItemClassID,FItemID) VALUES (57,8,7);"
      "INSERT INTO t_ItemDetailV(FDetailID,FItemClassID,FItemID) VALUES (57,1,10);");
  ado::ScopedStatementRecorder recorder;
  const Ref<ValueList> list = GetDetailIDItems(Source(), nullptr, 57);

  EXPECT_THAT(recorder.statements(), ElementsAre(kItemsStatement57));
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(Value(list, 1, u"FItemID"), u"10");
  EXPECT_EQ(Value(list, 1, u"FItemNumber"), u"01");
  EXPECT_EQ(Value(list, 1, u"FItemName"), u"North");
  EXPECT_EQ(Value(list, 1, u"FItemClassID"), u"1");
  EXPECT_EQ(Value(list, 1, u"FItemClassNumber"), u"C1");
  EXPECT_EQ(Value(list, 1, u"FItemClassName"), u"Region");
  EXPECT_EQ(Value(list, 2, u"FItemName"), u"Retail");
  EXPECT_EQ(Value(list, 1, u"GetDetailIDItemStr"), u"[01]North/[A7]Retail");
  // Only the first row carries the summary.
  EXPECT_FALSE(ToObjectOf<ValueDictionary>(list->Item(2))->Exists(u"GetDetailIDItemStr"));
}

TEST_P(DetailItemsTest, SummariesOfOneItemAndOfAnItemMissingFromTheItemTable) {
  RunSql(
      "INSERT INTO t_ItemDetailV(FDetailID,FItemClassID,FItemID) VALUES (3,1,10);"
      "INSERT INTO t_ItemDetailV(FDetailID,FItemClassID,FItemID) VALUES (4,1,99);"
      "INSERT INTO t_ItemDetailV(FDetailID,FItemClassID,FItemID) VALUES (4,8,7);");
  const Ref<ValueList> one = GetDetailIDItems(Source(), nullptr, 3);
  ASSERT_EQ(one->Count(), 1);
  // A single item leaves no trailing "/".
  EXPECT_EQ(Value(one, 1, u"GetDetailIDItemStr"), u"[01]North");

  // Item 99 has no t_Item row: the outer join still gives its row, and ISNULL turns its number and
  // name into empty strings.
  const Ref<ValueList> missing = GetDetailIDItems(Source(), nullptr, 4);
  ASSERT_EQ(missing->Count(), 2);
  EXPECT_EQ(Value(missing, 1, u"FItemNumber"), u"");
  // The missing item adds "[]" with an empty name, so the summary starts "[]/".
  EXPECT_EQ(Value(missing, 1, u"GetDetailIDItemStr"), u"[]/[A7]Retail");
}

TEST_P(DetailItemsTest, NoRowsAndNoDetailIDGiveEmptyLists) {
  // Ids 0 and -5 return at once, with no connection and no statement.
  for (std::int32_t detail_id : {0, -5}) {
    ado::ScopedStatementRecorder recorder;
    EXPECT_EQ(GetDetailIDItems(Source(), nullptr, detail_id)->Count(), 0);
    EXPECT_THAT(recorder.connections(), IsEmpty());
    EXPECT_THAT(recorder.statements(), IsEmpty());
  }
  ado::ScopedStatementRecorder recorder;
  // An id with no link rows sends its one statement and returns an empty list without a summary.
  EXPECT_EQ(GetDetailIDItems(Source(), nullptr, 12345)->Count(), 0);
  EXPECT_EQ(recorder.statements().size(), 1u);
}

TEST_P(DetailItemsTest, UsesTheCallersConnectionWhenGiven) {
  RunSql("INSERT INTO t_ItemDetailV(FDetailID,FItemClassID,FItemID) VALUES (3,1,10);");
  const Ref<CDataSource> source = Source();
  const Ref<ado::Connection> connection = source->Connection();
  ado::ScopedStatementRecorder recorder;
  // With a connection given, no new connection is recorded.
  EXPECT_EQ(GetDetailIDItems(source, connection, 3)->Count(), 1);
  EXPECT_THAT(recorder.connections(), IsEmpty());
  // The caller's connection is still open after the call.
  EXPECT_EQ(connection->State(), ado::adStateOpen);
}

TEST_P(DetailItemsTest, OracleDialectStatement) {
  ado::ScopedStatementRecorder recorder;
  // The embedded and PostgreSQL databases do not speak the Oracle dialect; the statement sent is
  // what counts here.
  EXPECT_THROW(GetDetailIDItems(Source(u"CHS", u"Oracle"), nullptr, 57), AutomationError);
  EXPECT_THAT(
      recorder.statements(),
      ElementsAre(u"Select i.FItemID,NVL(i.FNumber,'') as FItemNumber,NVL(i.FName,'') as "
                  u"FItemName,ic.FItemClassID,ic.FNumber as FItemClassNumber,ic.FName as "
                  u"FItemClassName From t_ItemDetailV vd,t_Item i,t_ItemClass ic Where  "
                  u"vd.FDetailID = 57 And vd.FItemClassID = ic.FItemClassID And vd.FItemID =(+) "
                  u"i.FItemID  Order By vd.FItemClassID"));
}

INSTANTIATE_TEST_SUITE_P(Backends, DetailCombinationsTest, testing::BothBackends(),
                         testing::BackendName);
// Same backends as DetailCombinationsTest.
INSTANTIATE_TEST_SUITE_P(Backends, DetailItemsTest, testing::BothBackends(), testing::BackendName);

// A new id of 0 cannot be told from "no combination": the creation is reported as failed, with
// the message in the request's language.
class CreationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // After each insert the trigger sets the new row's FDetailID to 0, so the repeated search
    // finds id 0.
    database_.RunSql(
        "CREATE TRIGGER zero_detail_id AFTER INSERT ON t_ItemDetail BEGIN "
        "UPDATE t_ItemDetail SET FDetailID = 0 WHERE FDetailID = NEW.FDetailID; END;");
  }
  Ref<CDataSource> Source(TextView language) const {
    return MakeDataSource(u"ConnectString={" + database_.ConnectString() + u"};Language=" +
                          Text(language));
  }

  testing::TempSqliteDatabase database_;
};

TEST_F(CreationFailureTest, RaisesFiveWithTheTranslatedMessageAndWritesNoLinks) {
  Ref<ado::Connection> connection;
  EXPECT_THAT(
      [&] {
        // With language "chs" the expected message is the constant text itself.
        GetItemDetail(Source(u"chs"), std::vector<DetailItem>{{1, 10}}, 1, true, connection);
      },
      RaisesAutomationError(5, u"GLobals.GetItemDetail", u"多核算项目FDetailID建立错误"));

  // Registers a loader whose LoadString prefixes "[XT] ". The expectation below shows that for
  // language XTEST the message is taken from that component.
  com::ScopedClassRegistration loader(u"Tamrel.Loader", [] {
    return Ref<Object>(New<FakeComponent>([](TextView member, Arguments args) -> Variant {
      if (EqualsIgnoreCase(member, u"LoadString")) return Variant(u"[XT] " + ToText(args[0]));
      return Variant();
    }));
  });
  database_.RunSql("DELETE FROM t_ItemDetail;");  // the row whose id became 0
  EXPECT_THAT(
      [&] {
        // The second failing call uses a different item and the connection the first call handed
        // back.
        GetItemDetail(Source(u"XTEST"), std::vector<DetailItem>{{1, 11}}, 1, true, connection);
      },
      RaisesAutomationError(5, u"GLobals.GetItemDetail", u"[XT] 多核算项目FDetailID建立错误"));

  // No link rows remain from either failing call.
  Ref<ado::Recordset> links = connection->Execute(u"SELECT COUNT(*) FROM t_ItemDetailV");
  EXPECT_EQ(ToInt32(links->Fields()->Item(std::int32_t{0})->Value()), 0);
}

}  // namespace
}  // namespace kalvune::globals
