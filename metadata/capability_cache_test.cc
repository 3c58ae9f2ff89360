/*
 * Checks CapabilityCache against real SQLite-backed data sources and against a provider whose
 * properties each test chooses. The parameterized fixture runs every test over both backends,
 * seeds t_SupportedProc with two names, and builds caches whose property string names the group
 * "KalvuneTest" plus the fixture's version. The tests show several things: what each member
 * answers; that one load per group serves later caches, even for other databases; that failed
 * loads leave the group unmarked so the next read retries; and that concurrent first reads all see
 * complete values.
 */
#include "metadata/capability_cache.h"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <thread>

#include "metadata/metadata_test_support.h"
#include "platform/ado/connection.h"
#include "platform/ado/provider_registry.h"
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
using metadata_testing::PropertiesOf;
using metadata_testing::TestSource;

// The exact text the load issues for the procedure list; tests that count or compare recorded
// statements depend on it.
constexpr TextView kSupportedProcStatement = u"SELECT FProcName FROM t_SupportedProc";

// What every capability member answered, read in one go.
struct Answers {
  Text version;
  bool multiple_results = false;
  bool like_escape_clause = false;
  bool ief = false;
  std::int32_t numeric = 0;
  std::int32_t string = 0;
  std::int32_t system = 0;
  std::int32_t date_time = 0;
  friend bool operator==(const Answers&, const Answers&) = default;
};

// Calls the eight members in a fixed order. Each call on an unmarked group starts its own load, so
// a failing load is attempted eight times here.
Answers ReadAll(CapabilityCache& cache) {
  return {cache.DBMSVersion(),      cache.MultipleResults(),
          cache.LikeEscapeClause(), cache.IntegrityEnhancementFacility(),
          cache.NumericFunctions(), cache.StringFunctions(),
          cache.SystemFunctions(),  cache.DateTimeFunctions()};
}

// What the members must answer for a provider, from its own properties: the text as reported,
// the boolean and integer conversions, and "Y" for the escape clause.
Answers ExpectedFrom(TextView connect_string) {
  // Opens a connection of its own and reads the provider's properties directly, giving the
  // reference values without going through the cache.
  auto connection = New<ado::Connection>();
  connection->Open(connect_string);
  const Ref<ado::Properties> properties = connection->Properties();
  auto value = [&](TextView name) { return properties->Item(Variant(name))->Value(); };
  // Only the exact text "Y" counts as true, so a provider reporting "y" yields false.
  return {ToText(value(u"DBMS Version")),
          ToBool(value(u"Multiple Results")),
          ToText(value(u"Like Escape Clause")) == u"Y",
          ToBool(value(u"Integrity Enhancement Facility")),
          ToInt32(value(u"Numeric Functions")),
          ToInt32(value(u"String Functions")),
          ToInt32(value(u"System Functions")),
          ToInt32(value(u"Time/Date Functions"))};
}

// All defaults (empty version, false flags, zero masks): what every member answers when its load
// fails.
const Answers kNothingLoaded{};

class CapabilityCacheTest : public metadata_testing::DatabaseTest {
 protected:
  // Both names are relied on by the ProcSupported tests, including the case-changed "getICmaxnum".
  void FillTables() override {
    RunSql(
        "INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_PeriodFromDate'); "
        "INSERT INTO t_SupportedProc (FProcName) VALUES ('GetICMaxNum');");
  }

  CapabilityCache CacheOn(TextView connect_string) const {
    return CapabilityCache(SourceOn(connect_string));
  }
  CapabilityCache Cache() const { return CacheOn(connect_string()); }
};

// Compares the cache against a fresh reading of the same provider, then checks values that must be
// non-default for both backends.
TEST_P(CapabilityCacheTest, EachMemberAnswersWhatTheProviderReports) {
  CapabilityCache cache = Cache();
  const Answers answers = ReadAll(cache);
  EXPECT_EQ(answers, ExpectedFrom(connect_string()));
  // The provider's version, not the one the property string names the group after.
  EXPECT_FALSE(answers.version.empty());
  // version_ names the group; the provider reports a different version, so equality would mean the
  // wrong source was read.
  EXPECT_NE(answers.version, version_);
  EXPECT_TRUE(answers.like_escape_clause);  // both databases support LIKE ... ESCAPE
  EXPECT_NE(answers.numeric, 0);
  EXPECT_NE(answers.string, 0);
}

// Beside the answers, a load leaves the provider's own DBMS name, the connect string it connected
// with and the mark that the group is complete.
TEST_P(CapabilityCacheTest, ALoadRecordsTheProviderNameTheConnectStringAndTheMark) {
  // Reading one member is enough to trigger the load that writes the group.
  CapabilityCache cache = Cache();
  cache.DBMSVersion();
  bool exists = false;
  // CreateGroup reports through exists whether the group was already present; true proves the load
  // created it under this name.
  const Ref<complus::SharedPropertyGroup> group =
      complus::SharedPropertyStore::Instance().CreateGroup(
          u"KalvuneTest" + version_ + u"DataSource", exists);
  ASSERT_TRUE(exists);
  auto connection = New<ado::Connection>();
  connection->Open(connect_string());
  const Text provider_name = ToText(connection->Properties()->Item(Variant(u"DBMS Name"))->Value());
  ASSERT_FALSE(provider_name.empty());
  // The stored DBMSName is the provider's own name, not the property string's "KalvuneTest" used
  // in the group name.
  EXPECT_EQ(ToText(group->Property(u"DBMSName")->Value()), provider_name);
  EXPECT_EQ(ToText(group->Property(u"ConnectString")->Value()), connect_string());
  EXPECT_TRUE(ValueEquals(group->Property(u"Connected")->Value(), Variant(true)));
}

TEST_P(CapabilityCacheTest, ProcSupportedFindsTheListedNames) {
  CapabilityCache cache = Cache();
  struct Case {
    TextView name;
    bool supported;
  };
  // Matching ignores case but not spacing: "getICmaxnum" matches, a trailing space or an empty
  // name does not.
  const Case cases[] = {
      {u"sp_PeriodFromDate", true}, {u"GetICMaxNum", true},   {u"getICmaxnum", true},
      {u"sp_Unknown", false},       {u"GetICMaxNum ", false}, {u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cache.ProcSupported(c.name), c.supported) << ToUtf8(c.name);
  }
}

TEST_P(CapabilityCacheTest, TheDatabaseIsAskedOnceThenTheCacheAnswers) {
  // The recorder sees every statement and connection from here on, so the first cache must use
  // exactly one of each for all nine reads.
  ado::ScopedStatementRecorder recorder;
  CapabilityCache first = Cache();
  const Answers answers = ReadAll(first);
  EXPECT_TRUE(first.ProcSupported(u"GetICMaxNum"));
  EXPECT_EQ(recorder.statements(), std::vector<Text>{Text(kSupportedProcStatement)});
  EXPECT_EQ(recorder.connections().size(), 1u);

  // A new cache on the same group must now answer with no statement or connection at all.
  recorder.Clear();
  CapabilityCache second = Cache();
  EXPECT_EQ(ReadAll(second), answers);
  EXPECT_TRUE(second.ProcSupported(u"sp_PeriodFromDate"));
  EXPECT_TRUE(recorder.statements().empty());
  EXPECT_TRUE(recorder.connections().empty());
}

// A second database whose property string gives the same DBMS name and version gets the first
// one's answers, its supported procedures included, without being asked.
TEST_P(CapabilityCacheTest, ASecondDataSourceWithTheSameNameAndVersionSharesTheCache) {
  CapabilityCache first = Cache();
  const Answers answers = ReadAll(first);

  // This database lists a different procedure, but its cache shares the first one's group, so only
  // the first database's list is consulted.
  testing::TempSqliteDatabase other;
  other.RunSql("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_OnlyInTheOther');");
  ado::ScopedStatementRecorder recorder;
  CapabilityCache second = CacheOn(other.ConnectString());
  EXPECT_EQ(ReadAll(second), answers);
  EXPECT_TRUE(second.ProcSupported(u"GetICMaxNum"));
  EXPECT_FALSE(second.ProcSupported(u"sp_OnlyInTheOther"));
  EXPECT_TRUE(recorder.connections().empty());

  // Even a data source that could not connect at all is answered from the cache.
  CapabilityCache unopenable = CacheOn(kUnopenable);
  // kUnopenable would fail any load; equal answers prove no load was attempted.
  EXPECT_EQ(ReadAll(unopenable), answers);
}

TEST_P(CapabilityCacheTest, ALoadThatFailsToConnectLeavesTheGroupUnmarked) {
  // The SQLite provider's failure is swallowed by the eight members but raised by ProcSupported.
  CapabilityCache broken = CacheOn(kUnopenable);
  EXPECT_EQ(ReadAll(broken), kNothingLoaded);
  EXPECT_THAT([&] { broken.ProcSupported(u"GetICMaxNum"); },
              RaisesAutomationError(error::kProviderFailure, ado::kSqliteProviderName));
  // The next read of the same group loads again, here over a database that opens.
  CapabilityCache good = Cache();
  // A working cache on the same group loads and answers normally, which shows the failed attempt
  // left no mark.
  EXPECT_EQ(ReadAll(good), ExpectedFrom(connect_string()));
  EXPECT_TRUE(good.ProcSupported(u"GetICMaxNum"));
}

TEST_P(CapabilityCacheTest, ALoadWithoutConnectStringFailsInItsFirstPhase) {
  // With no connect string the load fails before any connection is made, and ProcSupported
  // surfaces the lookup error.
  CapabilityCache cache(PropertiesOf(std::nullopt, Text(u"KalvuneTest"), version_));
  EXPECT_EQ(ReadAll(cache), kNothingLoaded);
  EXPECT_THAT([&] { cache.ProcSupported(u"GetICMaxNum"); },
              RaisesAutomationError(error::kInvalidArgument));  // the property string's missing key
}

// Phase 3 failing (the procedure list cannot be read): nothing that the load's earlier phase wrote
// is read, and every read loads again until a load completes.
TEST_P(CapabilityCacheTest, ALoadThatFailsReadingTheProcedureListLeavesTheGroupUnmarked) {
  ado::ScopedStatementRecorder recorder;
  {
    // Fails the first execute and every later one, so no load can finish while this scope lasts.
    ado::ScopedFaultInjector fault(ado::Operation::kExecute, 1, u"connection lost",
                                   /*every_later=*/true);
    CapabilityCache cache = Cache();
    EXPECT_EQ(cache.DBMSVersion(), u"");
    EXPECT_FALSE(cache.LikeEscapeClause());
    EXPECT_EQ(cache.NumericFunctions(), 0);
    EXPECT_THAT([&] { cache.ProcSupported(u"GetICMaxNum"); },
                RaisesAutomationError(error::kProviderFailure, ado::kInjectedFaultSource,
                                      u"connection lost"));
    // DBMSVersion, LikeEscapeClause, NumericFunctions and ProcSupported each started a load,
    // giving four executes.
    EXPECT_EQ(fault.seen(), 4);  // one attempt per read
  }
  recorder.Clear();
  CapabilityCache cache = Cache();
  EXPECT_EQ(ReadAll(cache), ExpectedFrom(connect_string()));
  EXPECT_TRUE(cache.ProcSupported(u"GetICMaxNum"));
  // One statement after the fault ends: the earlier partial loads had left nothing that could be
  // served.
  EXPECT_EQ(recorder.statements(), std::vector<Text>{Text(kSupportedProcStatement)});
}

TEST_P(CapabilityCacheTest, ANullProcedureNameMakesEveryLoadFail) {
  // A NULL name fails reading the list in the load's last step, after the provider's values have
  // been written.
  RunSql("INSERT INTO t_SupportedProc (FProcName) VALUES (NULL);");
  ado::ScopedStatementRecorder recorder;
  CapabilityCache cache = Cache();
  EXPECT_EQ(ReadAll(cache), kNothingLoaded);
  EXPECT_THROW(cache.ProcSupported(u"GetICMaxNum"), AutomationError);
  // Eight from ReadAll and one from ProcSupported, each a fresh load because none completed.
  EXPECT_EQ(recorder.statements().size(), 9u);  // eight members and ProcSupported, each loading

  RunSql("DELETE FROM t_SupportedProc WHERE FProcName IS NULL;");
  // This call loads successfully (the tenth statement); the ReadAll that follows is answered from
  // the group, so the count stays at ten.
  EXPECT_TRUE(cache.ProcSupported(u"GetICMaxNum"));
  EXPECT_EQ(ReadAll(cache), ExpectedFrom(connect_string()));
  EXPECT_EQ(recorder.statements().size(), 10u);
}

TEST_P(CapabilityCacheTest, AnEmptyProcedureListLoadsNormally) {
  // An empty list still completes the load: one statement answers both look-ups.
  RunSql("DELETE FROM t_SupportedProc;");
  ado::ScopedStatementRecorder recorder;
  CapabilityCache cache = Cache();
  EXPECT_FALSE(cache.ProcSupported(u"GetICMaxNum"));
  EXPECT_FALSE(cache.ProcSupported(u""));
  EXPECT_EQ(recorder.statements().size(), 1u);
}

TEST_P(CapabilityCacheTest, AMissingDbmsNameOrVersionRaisesTheLookupError) {
  // Each source lacks either the DBMS name or the version, so the group name cannot be formed.
  for (const DataSourcePropertiesRef& source :
       {PropertiesOf(connect_string(), std::nullopt, version_),
        PropertiesOf(connect_string(), Text(u"KalvuneTest"), std::nullopt)}) {
    CapabilityCache cache(source);
    // Unlike load failures, this error is not swallowed by DBMSVersion.
    EXPECT_THAT([&] { cache.DBMSVersion(); }, RaisesAutomationError(error::kInvalidArgument));
  }
}

// Several requests find the group unmarked at once: each may load, and every one of them answers
// with the complete values.
TEST_P(CapabilityCacheTest, ConcurrentReadsDuringTheFirstLoadAllAnswerCompletely) {
  const Answers expected = ExpectedFrom(connect_string());
  constexpr int kThreads = 8;
  // The latch releases all threads together so that their first reads race on the unmarked group.
  std::latch start(kThreads);
  std::vector<std::optional<Answers>> answers(kThreads);
  // Starts at -1 so that a thread that never recorded an answer fails the check against 1.
  std::vector<int> supported(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread builds its own cache before the latch; only the reads run concurrently.
    threads.emplace_back([&, t] {
      CapabilityCache cache = Cache();
      start.arrive_and_wait();
      // Half start with the procedure list, half with the provider's values.
      if (t % 2 == 0) supported[t] = cache.ProcSupported(u"GetICMaxNum");
      answers[t] = ReadAll(cache);
      if (t % 2 == 1) supported[t] = cache.ProcSupported(u"GetICMaxNum");
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(answers[t].has_value()) << "thread " << t;
    EXPECT_EQ(*answers[t], expected) << "thread " << t;
    EXPECT_EQ(supported[t], 1) << "thread " << t;
  }
}

// Runs every parameterized test once per backend, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Databases, CapabilityCacheTest, testing::BothBackends(),
                         testing::BackendName);

// The provider's answers at the edges, from a provider whose properties the test chooses.
class CapabilityCacheProviderValuesTest : public ::testing::Test {
 protected:
  // Each test gets the shared property store registered before its caches are built.
  void SetUp() override { complus::RegisterSharedPropertyStore(); }

  CapabilityCache CacheWith(metadata_testing::PropertyProvider::PropertyList properties) {
    auto provider = std::make_shared<metadata_testing::PropertyProvider>(std::move(properties));
    const Text connect_string = provider->ConnectStringFor(database_.path());
    // Resetting first ends the previous provider registration before the new one is emplaced.
    provider_.reset();
    provider_.emplace(provider->name(), provider);
    // FreshVersion gives each cache its own group, so one case never reads another case's cached
    // answers.
    return CapabilityCache(TestSource(connect_string, FreshVersion()));
  }

  testing::TempSqliteDatabase database_;
  std::optional<ado::ScopedProvider> provider_;
};

TEST_F(CapabilityCacheProviderValuesTest, MissingOrEmptyValuesGiveTheDefaults) {
  struct Case {
    const char* what;
    metadata_testing::PropertyProvider::PropertyList properties;
    Answers expected;
  };
  // Absent, Null, empty and unconverted values all fall back to the defaults; only "values as
  // reported" passes through. That case includes the negative and wide masks.
  const Case cases[] = {
      {"no property at all", {}, kNothingLoaded},
      {"null and empty values",
       {{u"DBMS Version", Variant::Null()},
        {u"Multiple Results", Variant(Text())},
        {u"Like Escape Clause", Variant()},
        {u"Integrity Enhancement Facility", Variant::Null()}},
       kNothingLoaded},
      {"values as reported",
       {{u"DBMS Version", Variant(u"09.00.1399")},
        {u"Multiple Results", Variant(std::int32_t{1})},
        {u"Like Escape Clause", Variant(u"Y")},
        {u"Integrity Enhancement Facility", Variant(true)},
        {u"Numeric Functions", Variant(std::int32_t{0x00FFFFFF})},
        {u"String Functions", Variant(std::int32_t{-1})},
        {u"System Functions", Variant(std::int32_t{7})},
        {u"Time/Date Functions", Variant(std::int32_t{0x1FFFFF})}},
       {u"09.00.1399", true, true, true, 0x00FFFFFF, -1, 7, 0x1FFFFF}},
      {"an escape clause other than exactly Y",
       {{u"Like Escape Clause", Variant(u"y")}, {u"Multiple Results", Variant(false)}},
       kNothingLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapabilityCache cache = CacheWith(c.properties);
    EXPECT_EQ(ReadAll(cache), c.expected);
    // database_ has no procedure rows, so every case answers false.
    EXPECT_FALSE(cache.ProcSupported(u"GetICMaxNum"));  // the test database lists none
  }
}

TEST_F(CapabilityCacheProviderValuesTest, ANullFunctionMaskRaisesTheConversionError) {
  CapabilityCache cache = CacheWith({{u"DBMS Version", Variant(u"1.0")},
                                     {u"Numeric Functions", Variant::Null()},
                                     {u"String Functions", Variant(std::int32_t{5})}});
  // Only the member whose value is Null raises; the others still answer from the same completed
  // load.
  EXPECT_THAT([&] { cache.NumericFunctions(); }, RaisesAutomationError(error::kInvalidUseOfNull));
  EXPECT_EQ(cache.StringFunctions(), 5);
  // System Functions was never supplied, so it reads as 0 rather than raising.
  EXPECT_EQ(cache.SystemFunctions(), 0);
  EXPECT_EQ(cache.DBMSVersion(), u"1.0");
}

}  // namespace
}  // namespace kalvune
