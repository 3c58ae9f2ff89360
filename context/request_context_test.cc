#include "context/request_context.h"

#include <gtest/gtest.h>

#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "tests/support/fault_injector.h"
#include "tests/support/statement_recorder.h"
#include "tests/support/test_databases.h"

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
  context.OpenContext(u"Language= Eng ;DBMS Name=Oracle;ConnectString={a;b}");
  const Ref<CParse> first = context.RequestParser();
  ASSERT_TRUE(first);
  EXPECT_EQ(context.RequestSource()->ParseObject(), first);
  EXPECT_EQ(context.RequestLanguage(), u"Eng");
  EXPECT_EQ(context.RequestSource()->ConnectString(), u"a;b");
  EXPECT_TRUE(context.RequestSource()->IsOracle());

  context.OpenContext(u"Language=");
  EXPECT_NE(context.RequestParser(), first);
  EXPECT_EQ(context.RequestSource()->ParseObject(), context.RequestParser());
  EXPECT_EQ(context.RequestLanguage(), u"") << "an empty language stays empty, not CHS";
}

TEST(RequestContextTest, DuplicateKeyReplacesOnlyTheParser) {
  RequestContext context;
  context.OpenContext(u"Language=ENG");
  const Ref<CDataSource> source = context.RequestSource();
  EXPECT_EQ(RaisedNumber([&] { context.OpenContext(u"Language=CHT;a=1;A=2"); }),
            error::kDuplicateKey);
  EXPECT_NE(context.RequestParser(), source->ParseObject());
  EXPECT_EQ(context.RequestParser()->GetProperty(u"a"), u"1");
  EXPECT_EQ(context.RequestSource(), source);
  EXPECT_EQ(context.RequestLanguage(), u"ENG");
}

TEST(RequestContextTest, MissingLanguageFailsAfterParserAndSourceAreReplaced) {
  RequestContext context;
  context.OpenContext(u"Language=ENG");
  const Ref<CDataSource> source = context.RequestSource();
  EXPECT_EQ(RaisedNumber([&] { context.OpenContext(u"UserID=3"); }), error::kInvalidArgument);
  EXPECT_NE(context.RequestSource(), source);
  EXPECT_EQ(context.RequestSource()->ParseObject(), context.RequestParser());
  EXPECT_EQ(context.RequestParser()->UserID(), 3);
  EXPECT_EQ(context.RequestLanguage(), u"ENG");
}

TEST(RequestContextTest, ReleasesTheSourceBeforeTheParser) {
  // The data source holds the parser too: the parser must outlive the source's release.
  Ref<CParse> parser;
  {
    RequestContext context;
    context.OpenContext(u"Language=CHS");
    parser = context.RequestParser();
  }
  EXPECT_EQ(parser->LanguageID(), u"CHS");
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
  EXPECT_NE(first, second);
  for (const Ref<ado::Connection>& connection : {first, second}) {
    EXPECT_EQ(connection->State(), ado::adStateOpen);
    EXPECT_EQ(connection->CursorLocation(), ado::adUseClient);
    EXPECT_EQ(connection->CommandTimeout(), 0);
  }
  EXPECT_EQ(recorder.connections(),
            (std::vector<Text>{database.ConnectString(), database.ConnectString()}));
}

TEST(DataSourceTest, MissingConnectStringFailsBeforeAnyConnection) {
  RequestContext context;
  context.OpenContext(u"Language=CHS");
  ado::ScopedStatementRecorder recorder;
  EXPECT_EQ(RaisedNumber([&] { context.RequestSource()->Connection(); }), error::kInvalidArgument);
  EXPECT_TRUE(recorder.connections().empty());
}

TEST(DataSourceTest, FailedOpenPassesTheProviderErrorOn) {
  RequestContext context;
  context.OpenContext(u"Language=CHS;ConnectString={Provider=SQLite;Data Source=x.db}");
  ado::ScopedFaultInjector fault(ado::Operation::kConnect, 1, u"unable to open database file");
  try {
    context.RequestSource()->Connection();
    FAIL() << "the open succeeded";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), error::kProviderFailure);
    EXPECT_EQ(e.description(), u"unable to open database file");
  }
}

}  // namespace
}  // namespace kalvune
