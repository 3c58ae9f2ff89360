// A failure at every database call, in the manner of SQLite's I/O error tests: each public method
// of the component and each shared procedure that reaches the database runs once to count its
// operations (opens, statements, fetches), then once more for each of them with that operation
// failing. Every run must give the answer its method gives for a failing database, give back
// every pooled session and leave no object behind. Each case runs on SQLite and on PostgreSQL,
// inside a snapshot scope (as the host runs calls) and outside one. The pool is off, so that every
// open of a connection connects and can fail (inside a scope, the opens after the first of a
// database share its session, as they do in the host).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "globals/account_lookups.h"
#include "globals/detail_combinations.h"
#include "globals/service_calls.h"
#include "globals/services_test_support.h"
#include "metadata/capability_cache.h"
#include "metadata/data_type_catalogue.h"
#include "metadata/metadata_test_support.h"
#include "platform/ado/session_pool.h"
#include "platform/ado/snapshot_scope.h"
#include "platform/automation/automation_testing.h"
#include "platform/automation/date.h"
#include "platform/automation/error.h"
#include "platform/automation/value_list.h"
#include "platform/complus/object_context.h"
#include "platform/complus/shared_property_store.h"
#include "shell/user_zb_info.h"
#include "shell/zb_result.h"
#include "suite/formula_calculator.h"
#include "suite/report_rights.h"
#include "suite/resource_loader.h"
#include "suite/security_info.h"
#include "tests/support/fault_injector.h"
#include "tests/support/indicator_test_database.h"
#include "tests/support/scoped_unpooled.h"

namespace kalvune {
namespace {

using testing::Backend;
using testing::IndicatorTestDatabase;

constexpr char16_t kFault[] = u"injected fault: disk I/O error";
constexpr char16_t kCalculationError[] = u"计算错误,请重试";
constexpr char16_t kEmptyRow[] = u"<tr><td>&nbsp;</td></tr>";

// Rows for the shared procedures, beside the indicator tables of IndicatorTestDatabase.
constexpr char kSharedTables[] = R"sql(
delete from t_ItemDetailV; delete from t_ItemDetail; delete from t_Item; delete from t_ItemClass;
delete from t_AcctGroup; delete from t_Account; delete from t_SupportedProc;
delete from t_DataTypeInfo; delete from t_User;
insert into t_AcctGroup (FGroupID, FName) values (12, 'Cash');
insert into t_Account (FAccountID, FNumber, FName, FGroupID, FDetail) values
  (1001, '1001', 'Cash', 12, 1);
insert into t_ItemClass (FItemClassID, FNumber, FName) values (1, '01', 'Customer'),
  (8, '08', 'Project');
insert into t_Item (FItemID, FItemClassID, FNumber, FName) values (10, 1, 'C10', 'Acme'),
  (7, 8, 'P7', 'Bridge');
insert into t_ItemDetail (FDetailID, FDetailCount, F1, F8) values (3, 2, 10, 7);
insert into t_ItemDetailV (FDetailID, FItemClassID, FItemID) values (3, 1, 10), (3, 8, 7);
insert into t_SupportedProc (FProcName) values ('sp_PeriodFromDate'), ('GetICMaxNum');
insert into t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale,
  FActualType, FBindType, FActualSize) values (1, 'decimal', 28, 0, 10, 131, 5, NULL),
  (2, 'varchar', 8000, NULL, NULL, 200, 8, NULL);
insert into t_User (FUserID, FName, FAdministrator) values (1, 'Li Wei', 1);
)sql";

// Takes the combinations that a run of GetItemDetail inserted away again.
constexpr char kInsertedCombinations[] =
    "delete from t_ItemDetailV where FDetailID <> 3; delete from t_ItemDetail where FDetailID <> "
    "3;";

// What a call gave: the error it raised, or its answer (reduced to plain values, so that the
// answer holds no object that the leak check would count).
struct Outcome {
  std::optional<AutomationError> error;
  Variant value;
};

class EveryOperationFailsTest;
using Call = std::function<Variant(EveryOperationFailsTest&)>;
// Checks the outcome of the run that failed operation k.
using Check = std::function<void(std::int32_t k, const Outcome& outcome)>;
// Makes the check of a case, given the fixture and the answer of the run without failure.
using Expectation = std::function<Check(EveryOperationFailsTest&, const Variant& answer)>;

struct FaultCase {
  const char* name;
  Call call;
  Expectation expect;
  bool postgres_only = false;       // stored procedures: the embedded provider has none
  const char* reset_sql = nullptr;  // run before each run, to start from the same rows
  // The call fills a process-wide cache (the shared property store) that nothing can empty: a
  // failed run, followed by one that completes the cache, keeps what one run without failure
  // keeps.
  bool fills_cache = false;
};

// The operations of one run, by kind.
struct OperationCount {
  std::int32_t opens = 0, statements = 0, fetches = 0, all = 0;
};

using Param = std::tuple<Backend, bool, FaultCase>;

void PrintTo(const FaultCase& fault_case, std::ostream* out) { *out << fault_case.name; }

class EveryOperationFailsTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    database_ = IndicatorTestDatabase::Open(backend());
    if (!database_) KALVUNE_REQUIRE_POSTGRES();
    if (fault_case().postgres_only && backend() != Backend::kPostgres) {
      GTEST_SKIP() << "the embedded provider has no stored procedures";
    }
    suite::RegisterFormulaCalculator();
    suite::RegisterReportRights();
    suite::RegisterResourceLoader();
    suite::RegisterSecurityInfo();
    complus::RegisterSharedPropertyStore();
    database_->RunSql(kSharedTables);
    if (backend() == Backend::kPostgres) {
      // Past the fixture's combination 3, whatever earlier runs of the binary handed out.
      database_->RunSql("select setval(pg_get_serial_sequence('t_itemdetail', 'fdetailid'), 100)");
    }
  }

 public:
  Backend backend() const { return std::get<0>(GetParam()); }
  bool in_scope() const { return std::get<1>(GetParam()); }
  const FaultCase& fault_case() const { return std::get<2>(GetParam()); }

  Text Dsn() const { return database_->Dsn(); }
  Ref<CDataSource> Source() const { return globals::MakeDataSource(Dsn()); }
  // Properties under the current DBMS version of the metadata caches.
  DataSourcePropertiesRef MetadataSource() const {
    return metadata_testing::TestSource(database_->ConnectString(), metadata_version_);
  }
  // A DBMS version that no run has used yet: the metadata caches load afresh under it.
  void NewMetadataVersion() { metadata_version_ = metadata_testing::FreshVersion(); }

  // Runs the case's call as the host runs it: with a snapshot scope around it or without one.
  Outcome Run() {
    if (fault_case().reset_sql) database_->RunSql(fault_case().reset_sql);
    Outcome outcome;
    std::optional<ado::SnapshotScope> scope;
    if (in_scope()) scope.emplace();
    try {
      outcome.value = fault_case().call(*this);
    } catch (const AutomationError& error) {
      outcome.error = error;
    }
    return outcome;
  }

  // Runs `action` with every operation counted and none failed.
  OperationCount Count(const std::function<void()>& action) {
    ado::ScopedFaultInjector opens(ado::Operation::kConnect, 0, kFault);
    ado::ScopedFaultInjector statements(ado::Operation::kExecute, 0, kFault);
    ado::ScopedFaultInjector fetches(ado::Operation::kFetch, 0, kFault);
    ado::ScopedFaultInjector all(ado::Operation::kAny, 0, kFault);
    action();
    return {opens.seen(), statements.seen(), fetches.seen(), all.seen()};
  }

 private:
  testing::ScopedUnpooled every_open_connects_;
  std::unique_ptr<IndicatorTestDatabase> database_;
  complus::ScopedObjectContext host_;
  Text metadata_version_;
};

// Sessions that a caller holds: checked out of the pool and not given back.
std::int64_t HeldSessions() {
  const ado::PoolStatistics statistics = ado::SessionPool::Instance().statistics();
  return statistics.open - statistics.idle;
}

// --- Expected outcomes ---------------------------------------------------------------------------

// The failure reaches the caller unchanged: the provider's error with the fault's description.
Check RaisesTheFault(EveryOperationFailsTest&, const Variant&) {
  return [](std::int32_t k, const Outcome& outcome) {
    ASSERT_TRUE(outcome.error) << "operation " << k << " failed, yet the call answered "
                               << Describe(outcome.value);
    EXPECT_EQ(outcome.error->number(), error::kProviderFailure) << "operation " << k;
    EXPECT_EQ(outcome.error->source(), ado::kInjectedFaultSource) << "operation " << k;
    EXPECT_EQ(outcome.error->description(), kFault) << "operation " << k;
  };
}

// The method handles every failure and answers `answer`.
Expectation Answers(Variant answer) {
  return [answer](EveryOperationFailsTest&, const Variant& success) -> Check {
    EXPECT_NE(success, answer) << "the run without failure already answers as a failure does";
    return [answer](std::int32_t k, const Outcome& outcome) {
      ASSERT_FALSE(outcome.error) << "operation " << k << ": "
                                  << ToUtf8(outcome.error->description());
      EXPECT_EQ(outcome.value, answer) << "operation " << k;
    };
  };
}

// GetUserZBHTML: a failure while the group list is read answers the error's description alone; a
// failure inside the evaluation of group i answers every row, with the calculation error in the
// value cell of row i only.
Check AnswersTheDescriptionOrOneFailedCell(EveryOperationFailsTest& test, const Variant& answer) {
  const std::vector<std::int32_t> groups = {1, 2, 3, 5};  // user 1's groups, in the list's order
  // The operation after which each stage ends, counted in one run as the method runs them, so
  // that a snapshot scope shares its sessions between the stages as it does in the method.
  std::vector<std::int32_t> stage_ends;
  {
    ado::ScopedFaultInjector so_far(ado::Operation::kAny, 0, kFault);
    std::optional<ado::SnapshotScope> scope;
    if (test.in_scope()) scope.emplace();
    const Ref<CUserZBInfo> info = New<CUserZBInfo>();
    info->GetUserZB(test.Dsn(), 1);
    stage_ends.push_back(so_far.seen());
    for (std::int32_t id : groups) {
      info->GetZBResult(test.Dsn(), id);
      stage_ends.push_back(so_far.seen());
    }
  }
  // The rows of the answer, each ending in its value cell "<td>value</td></tr>".
  std::vector<Text> rows;
  const Text html = ToText(answer);
  for (std::size_t start = 0, end; (end = html.find(u"</tr>", start)) != Text::npos;
       start = end + 5) {
    rows.push_back(html.substr(start, end + 5 - start));
  }
  EXPECT_EQ(rows.size(), groups.size());
  return [stage_ends, rows](std::int32_t k, const Outcome& outcome) {
    ASSERT_FALSE(outcome.error) << "operation " << k << ": "
                                << ToUtf8(outcome.error->description());
    if (k <= stage_ends[0]) {
      EXPECT_EQ(outcome.value, Variant(kFault)) << "operation " << k << " reads the group list";
      return;
    }
    Text expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool failed = k > stage_ends[i] && k <= stage_ends[i + 1];
      const std::size_t cell = rows[i].rfind(u"<td>");
      expected +=
          failed ? rows[i].substr(0, cell) + u"<td>" + kCalculationError + u"</td></tr>" : rows[i];
    }
    EXPECT_EQ(outcome.value, Variant(expected)) << "operation " << k;
  };
}

// --- The calls -----------------------------------------------------------------------------------

// The names of the groups, joined: the collection itself would hold objects past the call.
Variant GroupNames(const Variant& groups) {
  const Ref<Collection> collection = ToObjectOf<Collection>(groups);
  Text names;
  for (std::int32_t i = 1; i <= collection->Count(); ++i) {
    names += ToText(GetMember(ToObject(collection->Item(Variant(i))), u"Name")) + u";";
  }
  return Variant(names);
}

std::vector<FaultCase> Cases() {
  using T = EveryOperationFailsTest;
  return {
      // The public methods.
      {"GetUserZB", [](T& t) { return GroupNames(New<CUserZBInfo>()->GetUserZB(t.Dsn(), 1)); },
       RaisesTheFault},
      {"CUserZBInfo_GetZBResult", [](T& t) { return New<CUserZBInfo>()->GetZBResult(t.Dsn(), 1); },
       Answers(Variant(kCalculationError))},
      {"CZBResult_GetZBResult", [](T& t) { return New<CZBResult>()->GetZBResult(t.Dsn(), 2); },
       Answers(Variant(kCalculationError))},
      {"GetUserZBHTML", [](T& t) { return New<CUserZBInfo>()->GetUserZBHTML(t.Dsn(), 1); },
       AnswersTheDescriptionOrOneFailedCell},
      {"GetZBHTML", [](T& t) { return Variant(New<CUserZBInfo>()->GetZBHTML(t.Dsn())); },
       Answers(Variant(kEmptyRow))},
      // Account look-ups and stored procedures.
      {"AcctGroupExists", [](T& t) { return Variant(globals::AcctGroupExists(t.Source(), 12)); },
       RaisesTheFault},
      {"AccountHasDetail",
       [](T& t) { return Variant(globals::AccountHasDetail(t.Source(), 1001)); }, RaisesTheFault},
      {"PeriodFromDate",
       [](T& t) {
         std::int32_t first = 0;
         const std::int32_t second =
             globals::PeriodFromDate(t.Source(), DateSerial(2021, 7, 15), first);
         return Variant(DecimalText(first) + u"/" + DecimalText(second));
       },
       RaisesTheFault, true},
      {"NextInterID", [](T& t) { return Variant(globals::NextInterID(t.Source(), u"t_Voucher")); },
       Answers(Variant(std::int32_t{-1})), true},
      // Multi-item detail combinations.
      {"GetItemDetail_Found",
       [](T& t) {
         Ref<ado::Connection> connection;
         const std::vector<globals::DetailItem> items = {{1, 10}, {8, 7}};
         return Variant(globals::GetItemDetail(t.Source(), items, 2, false, connection));
       },
       RaisesTheFault},
      {"GetItemDetail_Inserted",
       [](T& t) {
         Ref<ado::Connection> connection;
         const std::vector<globals::DetailItem> items = {{1, 10}};
         return Variant(globals::GetItemDetail(t.Source(), items, 1, true, connection) > 3);
       },
       RaisesTheFault, false, kInsertedCombinations},
      {"GetDetailIDItems",
       [](T& t) { return Variant(globals::GetDetailIDItems(t.Source(), nullptr, 3)->Count()); },
       RaisesTheFault},
      // The security service reads the user's flag from the database.
      {"QueryIsAdministrator",
       [](T& t) { return Variant(globals::QueryIsAdministrator(t.Source())); }, RaisesTheFault},
      // DBMS metadata: loading failures are swallowed by the property reads and raised by
      // ProcSupported and the data type look-ups.
      {"CapabilityCache_DBMSVersion",
       [](T& t) { return Variant(CapabilityCache(t.MetadataSource()).DBMSVersion()); },
       Answers(Variant(u"")), false, nullptr, true},
      {"CapabilityCache_ProcSupported",
       [](T& t) {
         return Variant(CapabilityCache(t.MetadataSource()).ProcSupported(u"GetICMaxNum"));
       },
       RaisesTheFault, false, nullptr, true},
      {"DataTypeCatalogue_GetBindType",
       [](T& t) { return Variant(DataTypeCatalogue(t.MetadataSource()).GetBindType(1)); },
       RaisesTheFault, false, nullptr, true},
  };
}

TEST_P(EveryOperationFailsTest, GivesItsAnswerAndLeavesNothingBehind) {
  // Sessions held by the test itself (none, unless an earlier test leaked one).
  const std::int64_t held_by_others = HeldSessions();
  // The run without failure, twice: the first warms the thread's caches (the resource loader),
  // the second gives the answer to compare with and what a load leaves in the metadata caches.
  NewMetadataVersion();
  const Outcome warm_up = Run();
  ASSERT_FALSE(warm_up.error) << ToUtf8(warm_up.error->description());
  NewMetadataVersion();
  const std::int64_t objects_before_success = Object::live();
  const Outcome success = Run();
  ASSERT_FALSE(success.error) << ToUtf8(success.error->description());
  const std::int64_t kept_by_cache = Object::live() - objects_before_success;
  if (!fault_case().fills_cache) {
    ASSERT_EQ(kept_by_cache, 0) << "objects leaked without a failure";
  }
  ASSERT_EQ(HeldSessions(), held_by_others);

  NewMetadataVersion();
  const OperationCount count = Count([&] { Run(); });
  ASSERT_GT(count.all, 0) << "the call reaches no database";
  const Check check = fault_case().expect(*this, success.value);

  for (std::int32_t k = 1; k <= count.all; ++k) {
    NewMetadataVersion();
    const std::int64_t objects_before = Object::live();
    {
      Outcome outcome;
      {
        ado::ScopedFaultInjector fault(ado::Operation::kAny, k, kFault);
        outcome = Run();
        ASSERT_GE(fault.seen(), k) << "operation " << k << " was never reached";
      }
      check(k, outcome);
    }
    EXPECT_EQ(HeldSessions(), held_by_others)
        << "a session stayed checked out after operation " << k;
    if (fault_case().fills_cache) {
      const Outcome completion = Run();
      ASSERT_FALSE(completion.error) << ToUtf8(completion.error->description());
    }
    EXPECT_EQ(Object::live() - objects_before, kept_by_cache)
        << "objects leaked after operation " << k;
  }

  const std::string line = std::string(fault_case().name) + " on " +
                           (backend() == Backend::kSqlite ? "SQLite" : "PostgreSQL") +
                           (in_scope() ? " in a snapshot scope" : " without a scope") + ": " +
                           std::to_string(count.opens) + " opens, " +
                           std::to_string(count.statements) + " statements, " +
                           std::to_string(count.fetches) + " fetches; " +
                           std::to_string(count.all) + " operations failed in turn";
  RecordProperty("operations_failed", count.all);
  std::printf("[ faults   ] %s\n", line.c_str());
}

std::string CaseName(const ::testing::TestParamInfo<Param>& info) {
  const auto& [backend, in_scope, fault_case] = info.param;
  return std::string(backend == Backend::kSqlite ? "SQLite" : "PostgreSQL") +
         (in_scope ? "_InScope_" : "_NoScope_") + fault_case.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, EveryOperationFailsTest,
                         ::testing::Combine(::testing::Values(Backend::kSqlite, Backend::kPostgres),
                                            ::testing::Bool(), ::testing::ValuesIn(Cases())),
                         CaseName);

}  // namespace
}  // namespace kalvune
