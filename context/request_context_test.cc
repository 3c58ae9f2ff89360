/*
 * Tests RequestContext and CDataSource together. Covers what OpenContext replaces on success and
 * at each point where it can fail, and the order in which a context lets go of its source and
 * parser. Also covers the exact Oracle compare and the connections that Connection opens, watched
 * with a statement recorder and a fault injector. Last, it follows the route from a data source to
 * the capability cache and data type catalogue over a temporary SQLite database.
 */
#include "context/request_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/complus/shared_property_store.h"
#include "tests/support/fault_injector.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/statement_recorder.h"
#include "tests/support/test_databases.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

TEST(RequestContextTest, NewContextHoldsNothing) {
  RequestContext context;
  EXPECT_FALSE(context.RequestParser());
  EXPECT_FALSE(context.RequestSource());
  EXPECT_EQ(context.RequestLanguage(), u"");
}

TEST(RequestContextTest, OpenContextBindsANewSourceToANewParser) {
  RequestContext context;
  // Spaces around the language are trimmed and the braces around the connect string removed.
  context.OpenContext(u"Language= Eng ;DBMS Name=Oracle;ConnectString={a;b}");
  const Ref<CParse> first = context.RequestParser();
  ASSERT_TRUE(first);
  EXPECT_EQ(context.RequestSource()->ParseObject(), first);
  EXPECT_EQ(context.RequestLanguage(), u"Eng");
  EXPECT_EQ(context.RequestSource()->ConnectString(), u"a;b");
  EXPECT_TRUE(context.RequestSource()->IsOracle());

  // An empty value is stored as given: the language becomes empty, with no default put in its
  // place.
  context.OpenContext(u"Language=");
  EXPECT_NE(context.RequestParser(), first);
  EXPECT_EQ(context.RequestSource()->ParseObject(), context.RequestParser());
  EXPECT_EQ(context.RequestLanguage(), u"") << "an empty language stays empty, not CHS";
}

TEST(RequestContextTest, DuplicateKeyReplacesOnlyTheParser) {
  RequestContext context;
  context.OpenContext(u"Language=ENG");
  const Ref<CDataSource> source = context.RequestSource();
  // The parse raises after storing 'Language' and 'a', before the data source or language are
  // touched.
  EXPECT_THAT([&] { context.OpenContext(u"Language=CHT;a=1;A=2"); },
              RaisesAutomationError(error::kDuplicateKey));
  // The kept source is still bound to the parser of the first open, so it no longer matches the
  // context's parser.
  EXPECT_NE(context.RequestParser(), source->ParseObject());
  EXPECT_EQ(context.RequestParser()->GetProperty(u"a"), u"1");
  EXPECT_EQ(context.RequestSource(), source);
  EXPECT_EQ(context.RequestLanguage(), u"ENG");
}

TEST(RequestContextTest, MissingLanguageFailsAfterParserAndSourceAreReplaced) {
  RequestContext context;
  context.OpenContext(u"Language=ENG");
  const Ref<CDataSource> source = context.RequestSource();
  // LanguageID raises only after the new parser and source are in place, so both are replaced
  // while the language keeps ENG.
  EXPECT_THAT([&] { context.OpenContext(u"UserID=3"); },
              RaisesAutomationError(error::kInvalidArgument));
  EXPECT_NE(context.RequestSource(), source);
  EXPECT_EQ(context.RequestSource()->ParseObject(), context.RequestParser());
  EXPECT_EQ(context.RequestParser()->UserID(), 3);
  EXPECT_EQ(context.RequestLanguage(), u"ENG");
}

// Writes its name into a log when it is destroyed: put into the property collection of a parser
// that nothing else holds, it tells when that parser's last holder let it go.
class ReleaseProbe : public Object {
 public:
  // The probe holds the log by reference, so the log must outlive every probe; the test declares
  // it outside the context's block.
  ReleaseProbe(std::string name, std::vector<std::string>& log)
      : name_(std::move(name)), log_(log) {}
  ~ReleaseProbe() override { log_.push_back(name_); }
  Text TypeName() const override { return u"ReleaseProbe"; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(RequestContextTest, ReleasesTheSourceBeforeTheParser) {
  std::vector<std::string> released;
  {
    RequestContext context;
    context.OpenContext(u"Language=CHS");
    // The context's parser is then held by the context alone, and the source's own parser by the
    // source alone: each probe goes when its holder lets go.
    context.RequestParser()->Properties()->Add(Variant(New<ReleaseProbe>("parser", released)));
    const Ref<CParse> source_parser = New<CParse>();
    source_parser->ParseString(u"Language=CHS");
    source_parser->Properties()->Add(Variant(New<ReleaseProbe>("source", released)));
    // Rebinding gives the source a parser of its own, so releasing the source alone releases the
    // second probe.
    context.RequestSource()->SetParseObject(source_parser);
    EXPECT_EQ(context.RequestSource()->ParseObject()->LanguageID(), u"CHS");
  }
  EXPECT_EQ(released, (std::vector<std::string>{"source", "parser"}));
}

TEST(DataSourceTest, IsOracleOnlyForExactlyOracle) {
  for (auto [name, oracle] : std::vector<std::pair<const char16_t*, bool>>{
           {u"Oracle", true}, {u"ORACLE", false}, {u"oracle", false}, {u"SQL Server", false}}) {
    RequestContext context;
    context.OpenContext(Text(u"Language=CHS;DBMS Name=") + name);
    EXPECT_EQ(context.RequestSource()->DBMSName(), name);
    EXPECT_EQ(context.RequestSource()->IsOracle(), oracle) << ToUtf8(name);
  }
}

TEST(DataSourceTest, EveryConnectionIsNewOpenClientSideAndUnlimited) {
  testing::TempSqliteDatabase database;
  RequestContext context;
  context.OpenContext(u"Language=CHS;ConnectString={" + database.ConnectString() + u"}");
  ado::ScopedStatementRecorder recorder;
  const Ref<ado::Connection> first = context.RequestSource()->Connection();
  const Ref<ado::Connection> second = context.RequestSource()->Connection();
  // Two calls yield two distinct objects, and the recorder logs two opens of the same file.
  EXPECT_NE(first, second);
  for (const Ref<ado::Connection>& connection : {first, second}) {
    EXPECT_EQ(connection->State(), ado::adStateOpen);
    EXPECT_EQ(connection->CursorLocation(), ado::adUseClient);
    EXPECT_EQ(connection->CommandTimeout(), 0);
  }
  const Text opened = u"Data Source=" + FromUtf8(database.path().string());
  EXPECT_EQ(recorder.connections(), (std::vector<Text>{opened, opened}));
}

TEST(DataSourceTest, MissingConnectStringFailsBeforeAnyConnection) {
  RequestContext context;
  context.OpenContext(u"Language=CHS");
  ado::ScopedStatementRecorder recorder;
  EXPECT_THAT([&] { context.RequestSource()->Connection(); },
              RaisesAutomationError(error::kInvalidArgument));
  // ConnectString is read before the connection object is made, so the recorder sees no open at
  // all.
  EXPECT_TRUE(recorder.connections().empty());
}

// The capability and data type members answer from the property string's database, through the
// data source's parser: the metadata caches see its "DBMS Name", "DBMS Version" and
// "ConnectString".
TEST(DataSourceTest, ReachesTheCapabilityCacheAndTheDataTypeCatalogue) {
  complus::RegisterSharedPropertyStore();
  testing::TempSqliteDatabase database({.load_schema = true, .load_demo_data = true});
  RequestContext context;
  // A DBMS name of its own keeps this test's cache entries, loaded once per name and version,
  // apart from those of other tests in the process.
  context.OpenContext(u"Language=CHS;DBMS Name=DataSourceTest;DBMS Version=1;ConnectString={" +
                      database.ConnectString() + u"}");
  const Ref<CDataSource>& source = context.RequestSource();

  auto connection = New<ado::Connection>();
  connection->Open(database.ConnectString());
  // The version compared is what the provider reports on a separate connection, not the property
  // string's value 1.
  EXPECT_EQ(source->DBMSVersion(),
            ToText(connection->Properties()->Item(Variant(u"DBMS Version"))->Value()));
  EXPECT_TRUE(source->LikeEscapeClause());
  EXPECT_NE(source->NumericFunctions(), 0);
  EXPECT_TRUE(source->ProcSupported(u"GetICMaxNum"));
  EXPECT_FALSE(source->ProcSupported(u"sp_Unknown"));

  // Traced: type 14 with precision 30 gives an empty name; the same call with precision 18 then
  // gives decimal(18,28), actual type 14 and actual size 18.
  std::int32_t precision = 30, scale = 40, actual_type = 0, actual_size = 0, bind_type = 0;
  EXPECT_EQ(source->GetTypeName(14, precision, scale, actual_type, actual_size, bind_type), u"");
  precision = 18;
  EXPECT_EQ(source->GetTypeName(14, precision, scale, actual_type, actual_size, bind_type),
            u"decimal(18,28)");
  EXPECT_EQ(actual_type, 14);
  EXPECT_EQ(actual_size, 18);
  scale = 2;
  // Type 131 with precision 20 and scale 2 keeps its type and sets the bind type to 14; type 200
  // binds as 8.
  EXPECT_EQ(source->GetActualType(131, 20, scale, actual_size, bind_type), 131);
  EXPECT_EQ(bind_type, 14);
  EXPECT_EQ(source->GetBindType(200), 8);
}

TEST(DataSourceTest, FailedOpenPassesTheProviderErrorOn) {
  RequestContext context;
  context.OpenContext(u"Language=CHS;ConnectString={Provider=SQLite;Data Source=x.db}");
  // The injected fault fails the connect with the given text, so the file named need not exist.
  ado::ScopedFaultInjector fault(ado::Operation::kConnect, 1, u"unable to open database file");
  try {
    context.RequestSource()->Connection();
    FAIL() << "the open succeeded";
  } catch (const AutomationError& e) {
    // The provider's text passes through as the description under kProviderFailure.
    EXPECT_EQ(e.number(), error::kProviderFailure);
    EXPECT_EQ(e.description(), u"unable to open database file");
  }
}

}  // namespace
}  // namespace kalvune
