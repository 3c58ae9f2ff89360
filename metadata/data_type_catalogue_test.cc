#include "metadata/data_type_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <optional>
#include <string>
#include <thread>

#include "metadata/metadata_test_support.h"
#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/complus/shared_property_store.h"
#include "tests/support/fault_injector.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/statement_recorder.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

using metadata_testing::FreshVersion;
using metadata_testing::kUnopenable;
using metadata_testing::TestSource;

constexpr TextView kCatalogueStatement = u"select * from t_DataTypeInfo";
constexpr std::int32_t kUnset = -99;

// The catalogue rows of the worked examples, codes 1 to 6 for rows A to F, and two more:
// G has no precision although its name holds "(", H has a minimum scale but no maximum.
constexpr char kExampleRows[] =
    "INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, "
    "FActualType, FBindType, FActualSize) VALUES "
    "(1, 'decimal', 28, 0, 28, 14, 14, NULL), "
    "(2, 'varchar', 255, NULL, NULL, 200, 8, NULL), "
    "(3, 'int', NULL, NULL, NULL, 3, 3, 4), "
    "(4, 'decimal() identity', 28, 0, 0, 14, 14, NULL), "
    "(5, 'char(', 255, NULL, NULL, 129, 8, NULL), "
    "(6, 'numeric', 38, 6, 4, 131, 14, NULL), "
    "(7, 'money(8)', NULL, NULL, NULL, 6, 6, 8), "
    "(8, 'float', 53, 2, NULL, 5, 5, NULL);";

std::string InsertRow(std::int32_t code, const std::string& name) {
  return "INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, "
         "FActualType, FBindType, FActualSize) VALUES (" +
         std::to_string(code) + ", '" + name + "', 10, 0, 10, " + std::to_string(code) + ", " +
         std::to_string(code + 1) + ", NULL);";
}

class DataTypeCatalogueTest : public metadata_testing::DatabaseTest {
 protected:
  void FillTables() override { RunSql(kExampleRows); }

  DataTypeCatalogue CatalogueOn(TextView connect_string) const {
    return DataTypeCatalogue(SourceOn(connect_string));
  }
  DataTypeCatalogue Catalogue() const { return CatalogueOn(connect_string()); }
};

TEST_P(DataTypeCatalogueTest, GetTypeNameComposesAndFitsTheDeclaration) {
  struct Case {
    std::int32_t code;
    std::int32_t precision_in, scale_in;
    Text name;
    std::int32_t precision_out, scale_out;
    std::int32_t actual_type, actual_size, bind_type;
  };
  const Case cases[] = {
      // The worked examples, rows A to F.
      {1, 18, 4, u"decimal(18,4)", 18, 4, 14, 18, 14},
      {1, 18, 30, u"decimal(18,28)", 18, 28, 14, 18, 14},
      {1, 30, 2, u"", 30, 2, kUnset, kUnset, kUnset},  // precision above the maximum
      {2, 50, 2, u"varchar(50)", 50, 2, 200, 50, 8},
      {3, 10, 2, u"int", 0, 0, 3, 4, 3},
      {4, 10, 2, u"decimal(10,0) identity", 10, 0, 14, 10, 14},
      {5, 10, 0, u"char(10)", 10, 0, 129, 10, 8},
      {6, 20, 5, u"numeric(20,6)", 20, 6, 131, 20, 14},  // the minimum wins over the maximum
      // At the limits: equal is accepted and left alone.
      {1, 28, 28, u"decimal(28,28)", 28, 28, 14, 28, 14},
      {1, 28, 0, u"decimal(28,0)", 28, 0, 14, 28, 14},
      {1, 29, 0, u"", 29, 0, kUnset, kUnset, kUnset},
      {1, 5, -3, u"decimal(5,0)", 5, 0, 14, 5, 14},
      {1, -5, 2, u"decimal(-5,2)", -5, 2, 14, -5, 14},
      // No precision: the name as it stands, even with "(".
      {7, 10, 2, u"money(8)", 0, 0, 6, 8, 6},
      // No maximum scale: no scale in the name, and the minimum still raises it.
      {8, 10, 1, u"float(10)", 10, 2, 5, 10, 5},
      {8, 10, 7, u"float(10)", 10, 7, 5, 10, 5},
  };
  DataTypeCatalogue catalogue = Catalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " with " + std::to_string(c.precision_in) +
                 "," + std::to_string(c.scale_in));
    std::int32_t precision = c.precision_in, scale = c.scale_in;
    std::int32_t actual_type = kUnset, actual_size = kUnset, bind_type = kUnset;
    EXPECT_EQ(catalogue.GetTypeName(c.code, precision, scale, actual_type, actual_size, bind_type),
              c.name);
    EXPECT_EQ(precision, c.precision_out);
    EXPECT_EQ(scale, c.scale_out);
    EXPECT_EQ(actual_type, c.actual_type);
    EXPECT_EQ(actual_size, c.actual_size);
    EXPECT_EQ(bind_type, c.bind_type);
  }
}

TEST_P(DataTypeCatalogueTest, GetActualTypeFitsTheScaleOnly) {
  struct Case {
    std::int32_t code;
    std::int32_t precision, scale_in;
    std::int32_t result;
    std::int32_t scale_out, actual_size, bind_type;
  };
  const Case cases[] = {
      {3, 10, 2, 3, 2, 4, 3},            // no precision: nothing is changed
      {1, 30, 2, 0, 2, kUnset, kUnset},  // precision above the maximum
      {1, 18, 30, 14, 28, 18, 14},      {6, 20, 5, 131, 6, 20, 14},
      {2, 50, 2, 200, 2, 50, 8},        {8, 10, 1, 5, 2, 10, 5},
  };
  DataTypeCatalogue catalogue = Catalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " with " + std::to_string(c.precision) + "," +
                 std::to_string(c.scale_in));
    std::int32_t scale = c.scale_in, actual_size = kUnset, bind_type = kUnset;
    EXPECT_EQ(catalogue.GetActualType(c.code, c.precision, scale, actual_size, bind_type),
              c.result);
    EXPECT_EQ(scale, c.scale_out);
    EXPECT_EQ(actual_size, c.actual_size);
    EXPECT_EQ(bind_type, c.bind_type);
  }
}

TEST_P(DataTypeCatalogueTest, GetBindTypeReadsTheRow) {
  DataTypeCatalogue catalogue = Catalogue();
  const std::pair<std::int32_t, std::int32_t> cases[] = {{1, 14}, {2, 8}, {5, 8}, {7, 6}};
  for (const auto& [code, bind_type] : cases) {
    EXPECT_EQ(catalogue.GetBindType(code), bind_type) << "code " << code;
  }
}

TEST_P(DataTypeCatalogueTest, ACodeWithoutARowRaisesTheStoresError) {
  DataTypeCatalogue catalogue = Catalogue();
  EXPECT_THAT([&] { catalogue.GetBindType(99); },
              RaisesAutomationError(error::kInvalidArgument, u"SharedPropertyGroup"));
}

TEST_P(DataTypeCatalogueTest, TheTableIsReadOnceAndSharedByNameAndVersion) {
  ado::ScopedStatementRecorder recorder;
  EXPECT_EQ(Catalogue().GetBindType(2), 8);
  EXPECT_EQ(Catalogue().GetBindType(6), 14);
  EXPECT_EQ(recorder.statements(), std::vector<Text>{Text(kCatalogueStatement)});

  // Another database under the same DBMS name and version is answered from the first's rows,
  // even one that could not be opened.
  testing::TempSqliteDatabase other;
  other.RunSql(InsertRow(2, "nvarchar"));
  std::int32_t precision = 40, scale = 0, actual_type = 0, actual_size = 0, bind_type = 0;
  EXPECT_EQ(CatalogueOn(other.ConnectString())
                .GetTypeName(2, precision, scale, actual_type, actual_size, bind_type),
            u"varchar(40)");
  EXPECT_EQ(CatalogueOn(kUnopenable).GetBindType(5), 8);
  EXPECT_EQ(recorder.statements().size(), 1u);
}

// A load that fails raises to its caller and does not count: rows written before the failure are
// not served, and the next look-up loads again.
TEST_P(DataTypeCatalogueTest, AFailedLoadRaisesAndTheNextLookUpLoadsAgain) {
  ado::ScopedStatementRecorder recorder;
  {
    ado::ScopedFaultInjector fault(ado::Operation::kExecute, 1, u"connection lost");
    EXPECT_THAT([&] { Catalogue().GetBindType(1); },
                RaisesAutomationError(error::kProviderFailure, ado::kInjectedFaultSource,
                                      u"connection lost"));
  }
  EXPECT_EQ(Catalogue().GetBindType(1), 14);
  EXPECT_EQ(Catalogue().GetBindType(8), 5);
  EXPECT_EQ(recorder.statements().size(), 2u);
}

// Look-ups that arrive during the first load wait for it and find every row; the table is read
// once.
TEST_P(DataTypeCatalogueTest, ConcurrentLookUpsDuringTheFirstLoadFindEveryRow) {
  constexpr int kRows = 400;
  std::string rows;
  for (int code = 100; code < 100 + kRows; ++code)
    rows += InsertRow(code, "t" + std::to_string(code));
  RunSql("BEGIN; " + rows + " COMMIT;");

  ado::ScopedStatementRecorder recorder;
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int> found(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DataTypeCatalogue catalogue = Catalogue();
      start.arrive_and_wait();
      // Each thread asks first for a row near the end of the table, then walks the rest.
      for (int i = kRows - 1 - t; i >= 0; i -= kThreads) {
        const std::int32_t code = 100 + i;
        try {
          if (catalogue.GetBindType(code) == code + 1) ++found[t];
        } catch (const AutomationError&) {
          // A row missed: counted by its absence from found.
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int total = 0;
  for (int count : found) total += count;
  EXPECT_EQ(total, kRows);
  EXPECT_EQ(recorder.statements(), std::vector<Text>{Text(kCatalogueStatement)});
}

// When the first load fails under waiting look-ups, one of them loads again and all the others
// find the rows; only the caller of the failed load sees its error.
TEST_P(DataTypeCatalogueTest, ConcurrentLookUpsTakeOverAFailedFirstLoad) {
  ado::ScopedStatementRecorder recorder;
  ado::ScopedFaultInjector fault(ado::Operation::kExecute, 1, u"connection lost");
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int> outcome(kThreads, 0);  // 1: found the row, 2: raised
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DataTypeCatalogue catalogue = Catalogue();
      start.arrive_and_wait();
      try {
        outcome[t] = catalogue.GetBindType(2) == 8 ? 1 : 0;
      } catch (const AutomationError&) {
        outcome[t] = 2;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 2), 1);
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 1), kThreads - 1);
  EXPECT_EQ(recorder.statements().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Databases, DataTypeCatalogueTest, testing::BothBackends(),
                         testing::BackendName);

// Rows that the project's schema refuses (a null code or name, a code twice), in a SQLite
// database whose t_DataTypeInfo has the same columns without their constraints.
class LooseCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    complus::RegisterSharedPropertyStore();
    database_.RunSql(
        "DROP TABLE t_DataTypeInfo; "
        "CREATE TABLE t_DataTypeInfo (FDataType INTEGER, FTypeName VARCHAR(80), "
        "FMaxPrecision INTEGER, FMinScale INTEGER, FMaxScale INTEGER, FActualType INTEGER, "
        "FBindType INTEGER, FActualSize INTEGER);");
    database_.RunSql(kExampleRows);
    version_ = FreshVersion();
  }

  DataTypeCatalogue Catalogue() const {
    return DataTypeCatalogue(TestSource(database_.ConnectString(), version_));
  }

  testing::TempSqliteDatabase database_;
  Text version_;
};

TEST_F(LooseCatalogueTest, TheLaterOfTwoRowsWithOneCodeWins) {
  database_.RunSql(InsertRow(2, "nvarchar"));
  std::int32_t precision = 8, scale = 0, actual_type = 0, actual_size = 0, bind_type = 0;
  EXPECT_EQ(Catalogue().GetTypeName(2, precision, scale, actual_type, actual_size, bind_type),
            u"nvarchar(8,0)");
  EXPECT_EQ(bind_type, 3);
}

TEST_F(LooseCatalogueTest, ALoadThatFailsOnABadRowLeavesNoPartialCatalogue) {
  // Rows come in code order; the bad one comes after the good ones have been stored.
  database_.RunSql(
      "INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, "
      "FActualType, FBindType, FActualSize) VALUES (NULL, 'broken', NULL, NULL, NULL, 1, 1, 1);");
  ado::ScopedStatementRecorder recorder;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A row that the failed load had already stored.
    EXPECT_THAT([&] { Catalogue().GetBindType(1); },
                RaisesAutomationError(error::kInvalidUseOfNull));
  }
  EXPECT_EQ(recorder.statements().size(), 2u);

  database_.RunSql("DELETE FROM t_DataTypeInfo WHERE FDataType IS NULL;");
  EXPECT_EQ(Catalogue().GetBindType(1), 14);
  EXPECT_EQ(recorder.statements().size(), 3u);
}

TEST_F(LooseCatalogueTest, ANullTypeNameRaisesBeforeAnythingChanges) {
  database_.RunSql(
      "INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, "
      "FActualType, FBindType, FActualSize) VALUES (20, NULL, 10, 4, 8, 20, 21, NULL);");
  DataTypeCatalogue catalogue = Catalogue();
  std::int32_t precision = 5, scale = 9, actual_type = kUnset, actual_size = kUnset,
               bind_type = kUnset;
  EXPECT_THAT(
      [&] { catalogue.GetTypeName(20, precision, scale, actual_type, actual_size, bind_type); },
      RaisesAutomationError(error::kInvalidUseOfNull));
  EXPECT_EQ(precision, 5);
  EXPECT_EQ(scale, 9);
  EXPECT_EQ(actual_type, kUnset);
  // GetActualType does not read the name.
  EXPECT_EQ(catalogue.GetActualType(20, precision, scale, actual_size, bind_type), 20);
  EXPECT_EQ(scale, 8);
}

}  // namespace
}  // namespace kalvune
