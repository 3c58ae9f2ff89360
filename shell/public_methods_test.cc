// The public methods of CUserZBInfo and CZBResult on a small indicator database, on SQLite and on
// PostgreSQL through ODBC, with the suite's stand-ins (or fakes in their place).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "globals/localised_text.h"
#include "indicators/html_escape.h"
#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/automation/value_dictionary.h"
#include "platform/com/class_registry.h"
#include "platform/complus/object_context.h"
#include "shell/component_classes.h"
#include "shell/user_zb_info.h"
#include "shell/zb.h"
#include "shell/zb_result.h"
#include "suite/formula_calculator.h"
#include "suite/report_rights.h"
#include "suite/resource_loader.h"
#include "tests/support/fault_injector.h"
#include "tests/support/indicator_test_database.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/scoped_unpooled.h"
#include "tests/support/statement_recorder.h"

using kalvune::testing::HasFailureCode;
using kalvune::testing::RaisesAutomationError;

namespace kalvune {

namespace {

using testing::Backend;
using testing::IndicatorTestDatabase;

// These are the untranslated messages; they are expected for CHS and for language codes without
// resources, such as FRA, XX or the empty code.
constexpr TextView kNoData = u"没有数据";
constexpr TextView kCalculationError = u"计算错误,请重试";
// GetZBHTML answers this row when the user is refused and when any step fails.
constexpr TextView kEmptyRow = u"<tr><td>&nbsp;</td></tr>";

// This is the exact statement GetUserZB sends for user 1; the recorder compares text, so the
// double spaces matter.
const Text kUserGroupStatement =
    u"Select FRptGroupID,FRptGroupName,Fdescription,FRptStyle,FFormular from t_qy_RptGroup  "
    u"where (FRptStyle=4 or FRptStyle=5) and (FRptGroupID in  (Select FRptGroupID from "
    u"t_qy_UserRptGroup  where FUserID=1))";
// GetZBHTML sends this as its last statement, and it is compared word for word.
const Text kIndicatorStatement =
    u"Select FZBName,FZBValue,FZBDescription from t_qy_ZB where FZBName!='' and "
    u"FAcctNum1!='科目1' and FAcctNum2!='科目2'";

// A calculator that answers with `answer`, remembers what it was handed, and may leave another
// object in its first argument.
struct CalculatorScript {
  // It is called on each CalcFormula call, so a case can return any value or raise.
  std::function<Variant()> answer;
  // When not empty, it is written back into the first argument after the call, to show how the
  // caller treats what comes back by reference.
  Variant leave_in_first;
  // Each call adds two entries, first the current and then the default property string.
  std::vector<Text> props_seen;
  std::vector<Text> formulas_seen;
};

class FakeCalculator : public Object {
 public:
  explicit FakeCalculator(CalculatorScript& script) : script_(script) {}
  Variant Invoke(TextView member, CallKind, Arguments args) override {
    EXPECT_EQ(member, u"CalcFormula");
    // The first argument must be a ValueDictionary; both property strings are read from it by key.
    const Ref<ValueDictionary> properties = ToObjectOf<ValueDictionary>(args[0]);
    script_.props_seen.push_back(ToText(properties->Item(u"CurPropsString")));
    script_.props_seen.push_back(ToText(properties->Item(u"DefPropsString")));
    script_.formulas_seen.push_back(ToText(args[1]));
    if (!script_.leave_in_first.IsEmpty()) args[0] = script_.leave_in_first;
    return script_.answer();
  }

 private:
  // The script is held by reference, so it must outlive every calculator the registration creates.
  CalculatorScript& script_;
};

class IndicatorsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    database_ = IndicatorTestDatabase::Open(GetParam());
    // A null database means the backend could not be opened, and the PostgreSQL requirement macro
    // takes over.
    if (!database_) KALVUNE_REQUIRE_POSTGRES();
    // The three suite components are registered before each test, so the methods under test can
    // create them.
    suite::RegisterFormulaCalculator();
    suite::RegisterReportRights();
    suite::RegisterResourceLoader();
    // The thread's loader outlives each test. Whatever an earlier test left, two translations
    // into two languages leave a sound loader for "ENG".
    globals::TranslateText(kNoData, u"CHT");
    globals::TranslateText(kNoData, u"ENG");
  }

  // It returns the test database's connection property string for a language and a user, by
  // default Chinese for user 1.
  Text Dsn(TextView language = u"CHS", TextView user = u"1") const {
    return database_->Dsn(language, user);
  }

  std::unique_ptr<IndicatorTestDatabase> database_;
  // It installs an object context for the test, and the tests then check whether a method marked
  // it complete.
  complus::ScopedObjectContext host_;
  // Members are built in declaration order, so info_ is created after host_ is already in place.
  Ref<CUserZBInfo> info_ = New<CUserZBInfo>();
};

// Each test runs once per backend and is named after it.
INSTANTIATE_TEST_SUITE_P(Backends, IndicatorsTest, testing::BothBackends(), testing::BackendName);

// --- GetUserZB ---------------------------------------------------------------------------------

TEST_P(IndicatorsTest, GetUserZBListsTheUsersGroupsOfStyle4And5Once) {
  ado::ScopedStatementRecorder recorder;
  const Ref<Collection> groups = ToObjectOf<Collection>(info_->GetUserZB(Dsn(), 1));
  // One statement on one connection means all groups come from a single query.
  EXPECT_EQ(recorder.statements(), std::vector<Text>{kUserGroupStatement});
  EXPECT_EQ(recorder.connections().size(), 1u);

  struct Expected {
    std::int32_t id;
    const char16_t *name, *description;
    std::int32_t style;
    const char16_t* formular;
  };
  // These are user 1's groups in id order, of styles 4 and 5; group 5's description holds markup
  // that the HTML tests expect escaped.
  const std::vector<Expected> expected = {
      {1, u"Gross profit", u"Revenue less cost", 4, u"ZB(\"Revenue\")-ZB(\"Cost\")"},
      {2, u"Cost ratio", u"", 4, u"ZB(\"Cost\")/ZB(\"Revenue\")*100"},
      {3, u"Headcount", u"Staff", 5, u"ZB(\"Staff\")"},
      {5, u"Broken", u"<b>\"bold\"</b> & co", 4, u"1/0"},
  };
  ASSERT_EQ(groups->Count(), static_cast<std::int32_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Ref<CZB> zb = ToObjectOf<CZB>(groups->Item(Variant(static_cast<std::int32_t>(i + 1))));
    EXPECT_EQ(zb->ID(), expected[i].id);
    EXPECT_EQ(zb->Name(), expected[i].name);
    EXPECT_EQ(zb->Description(), expected[i].description);
    EXPECT_EQ(zb->Style(), expected[i].style);
    EXPECT_EQ(zb->Formular(), expected[i].formular);
    // ClassID is not part of the query and stays 0.
    EXPECT_EQ(zb->ClassID(), 0);
  }
  // The call leaves the language from its property string in the object's request context.
  EXPECT_EQ(info_->request_context().RequestLanguage(), u"CHS");
}

TEST_P(IndicatorsTest, GetUserZBGivesAnEmptyCollectionAndQueriesUserZero) {
  ado::ScopedStatementRecorder recorder;
  EXPECT_EQ(ToObjectOf<Collection>(info_->GetUserZB(Dsn(), 2))->Count(), 0);
  // User 0 passes the check, since only negative ids fail, and it is written into the second
  // statement.
  EXPECT_EQ(ToObjectOf<Collection>(info_->GetUserZB(Dsn(), 0))->Count(), 0);
  ASSERT_EQ(recorder.statements().size(), 2u);
  EXPECT_TRUE(recorder.statements()[1].ends_with(u"where FUserID=0))"));
}

TEST_P(IndicatorsTest, GetUserZBRaisesTheCheckErrorsBeforeAnyWork) {
  ado::ScopedStatementRecorder recorder;
  struct Case {
    Text dsn;
    std::int32_t user;
    std::uint32_t code;
    const char16_t* description;
  };
  // A blank or empty sDsn fails even with a negative user, because the connection check comes
  // before the id check.
  for (const Case& c : std::vector<Case>{{u"   ", 1, 0x800403E9u, u"Connect String is Null!"},
                                         {u"", -1, 0x800403E9u, u"Connect String is Null!"},
                                         {Dsn(), -1, 0x800403EAu, u"UserID < 0"}}) {
    EXPECT_THAT([&] { info_->GetUserZB(c.dsn, c.user); },
                RaisesAutomationError(HasFailureCode(c.code), u"Server", c.description));
  }
  // After the failing calls no connection was opened and the request context has no parser.
  EXPECT_TRUE(recorder.connections().empty());
  EXPECT_FALSE(info_->request_context().RequestParser()) << "the context was touched";
}

TEST_P(IndicatorsTest, GetUserZBPassesContextAndConversionErrorsOn) {
  // A property string without a Language key fails with invalid argument.
  EXPECT_THAT([&] { info_->GetUserZB(u"UserID=1", 1); },
              RaisesAutomationError(error::kInvalidArgument));
  // Keys match without regard to case, so language repeats the Language key already in Dsn().
  EXPECT_THAT([&] { info_->GetUserZB(Dsn() + u";language=ENG", 1); },
              RaisesAutomationError(error::kDuplicateKey));
  // A group with a null name makes the conversion of that row raise invalid use of null.
  database_->AddGroupWithoutName(3);
  EXPECT_THAT([&] { info_->GetUserZB(Dsn(u"CHS", u"3"), 3); },
              RaisesAutomationError(error::kInvalidUseOfNull));
  // The first Execute fails, and its message arrives with the injector's source and text
  // unchanged.
  ado::ScopedFaultInjector fault(ado::Operation::kExecute, 1, u"no such table: t_qy_RptGroup");
  EXPECT_THAT([&] { info_->GetUserZB(Dsn(), 1); },
              RaisesAutomationError(error::kProviderFailure, ado::kInjectedFaultSource,
                                    u"no such table: t_qy_RptGroup"));
}

// --- GetZBResult -------------------------------------------------------------------------------

TEST_P(IndicatorsTest, GetZBResultReadsTheFormulaAndReturnsTheCalculatorsValue) {
  ado::ScopedStatementRecorder recorder;
  // Group 1 is of style 4, and its formula evaluates to 749.5 on this data.
  EXPECT_EQ(info_->GetZBResult(Dsn(), 1), Variant(749.5));
  ASSERT_FALSE(recorder.statements().empty());
  EXPECT_EQ(recorder.statements()[0],
            u"Select FFormular from t_qy_RptGroup where FRptStyle=4 and FRptGroupID=1");
  EXPECT_TRUE(host_.context()->complete());

  const Ref<CZBResult> result = New<CZBResult>();
  // CZBResult gives the same answers; as text, group 2's ratio shows 15 significant digits.
  EXPECT_EQ(ToText(result->GetZBResult(Dsn(), 2)), u"37.5416666666667");
}

TEST_P(IndicatorsTest, GetZBResultMessagesInEachLanguage) {
  struct Case {
    const char16_t* language;
    const char16_t *no_data, *error;
  };
  // Language codes match without case, and a code without resources, such as FRA, gives the
  // Chinese texts.
  for (const Case& c : std::vector<Case>{
           {u"CHS", u"没有数据", u"计算错误,请重试"},
           {u"chs", u"没有数据", u"计算错误,请重试"},
           {u"ENG", u"No data", u"Calculation error, please try again"},
           {u"CHT", u"沒有數據", u"計算錯誤,請重試"},
           {u"FRA", u"没有数据", u"计算错误,请重试"},
       }) {
    SCOPED_TRACE(ToUtf8(c.language));
    // Both classes, called late-bound, must give the same messages.
    for (const Ref<Object>& object : {Ref<Object>(info_), Ref<Object>(New<CZBResult>())}) {
      // Group 3 is of style 5 and group 99 does not exist: both hand the calculator an empty
      // formula. Group 5 divides by zero; group 7 has a null formula.
      for (std::int32_t id : {3, 99, -5}) {
        EXPECT_EQ(CallMember(object, u"GetZBResult", {Variant(Dsn(c.language)), Variant(id)}),
                  Variant(c.no_data));
      }
      for (std::int32_t id : {5, 7}) {
        EXPECT_EQ(CallMember(object, u"GetZBResult", {Variant(Dsn(c.language)), Variant(id)}),
                  Variant(c.error));
      }
    }
  }
}

TEST_P(IndicatorsTest, GetZBResultWritesNegativeIdsWithTheirSign) {
  ado::ScopedStatementRecorder recorder;
  info_->GetZBResult(Dsn(), -5);
  ASSERT_FALSE(recorder.statements().empty());
  // The id goes into the statement as a decimal number with its minus sign.
  EXPECT_TRUE(recorder.statements()[0].ends_with(u"FRptGroupID=-5"));
}

TEST_P(IndicatorsTest, GetZBResultCompletesBeforeOrAfterTheContextByClass) {
  ado::ScopedStatementRecorder recorder;
  // A blank sDsn: no completion, no database work, the message in the empty language code.
  EXPECT_EQ(info_->GetZBResult(u"  ", 1), Variant(kCalculationError));
  EXPECT_FALSE(host_.context()->complete());
  EXPECT_TRUE(recorder.connections().empty());

  // A property string without "Language": CUserZBInfo has completed, CZBResult has not.
  EXPECT_EQ(info_->GetZBResult(u"UserID=1", 1), Variant(kCalculationError));
  EXPECT_TRUE(host_.context()->complete());
  // A second context lets CZBResult's completion be seen apart from the first object's.
  complus::ScopedObjectContext second_host;
  const Ref<CZBResult> result = New<CZBResult>();
  EXPECT_EQ(result->GetZBResult(u"UserID=1", 1), Variant(kCalculationError));
  EXPECT_FALSE(second_host.context()->complete());
  // With a valid string CZBResult completes too, after building its context.
  EXPECT_EQ(result->GetZBResult(Dsn(), 1), Variant(749.5));
  EXPECT_TRUE(second_host.context()->complete());
}

TEST_P(IndicatorsTest, GetZBResultKeepsThePreviousLanguageForEarlyFailures) {
  // This call stores ENG in the object's context; failures before a new context is built keep that
  // language.
  EXPECT_EQ(info_->GetZBResult(Dsn(u"ENG"), 3), Variant(u"No data"));
  EXPECT_EQ(info_->GetZBResult(u"", 1), Variant(u"Calculation error, please try again"));
  // The keys a and A are duplicates, so the call fails before CHT is taken.
  EXPECT_EQ(info_->GetZBResult(u"Language=CHT;a=1;A=1", 1),
            Variant(u"Calculation error, please try again"));
  // Past OpenContext the new language counts.
  EXPECT_EQ(info_->GetZBResult(Dsn(u"CHT") + u";ConnectString=x", 1),
            Variant(u"Calculation error, please try again"))
      << "a duplicate key fails before the language is stored";
  // With a valid string the new language applies to the message.
  EXPECT_EQ(info_->GetZBResult(Dsn(u"CHT"), 5), Variant(u"計算錯誤,請重試"));
}

TEST_P(IndicatorsTest, GetZBResultWithoutAnObjectContextFails) {
  // An empty context reference means the host offers no object context during this test.
  complus::ScopedObjectContext none{Ref<complus::ObjectContext>()};
  // CZBResult has built its context, and taken its language, when completion fails.
  EXPECT_EQ(New<CZBResult>()->GetZBResult(Dsn(u"ENG"), 1),
            Variant(u"Calculation error, please try again"));
  // CUserZBInfo fails before: a new object translates with the empty code, which has no
  // resources.
  EXPECT_EQ(info_->GetZBResult(Dsn(u"ENG"), 1), Variant(kCalculationError));
  // CUserZBInfo failed before its request context took any language.
  EXPECT_EQ(info_->request_context().RequestLanguage(), u"");
}

TEST_P(IndicatorsTest, GetZBResultHandsTheCalculatorTheWholePropertyStringAndItsAnswer) {
  CalculatorScript script;
  // For this test the calculator ProgID creates a calculator driven by the script.
  com::ScopedClassRegistration fake(u"Fornex.ExpRep",
                                    [&script] { return Ref<Object>(New<FakeCalculator>(script)); });
  const Ref<Object> some_object = New<CZB>();
  struct Case {
    std::function<Variant()> answer;
    Variant expected;
  };
  // Returned values pass through unchanged, except an empty Variant, which becomes the no-data
  // message, and a raised error, which becomes the calculation-error message.
  const std::vector<Case> cases = {
      {[] { return Variant(0.0); }, Variant(0.0)},
      {[] { return Variant(u""); }, Variant(u"")},
      {[] { return Variant::Null(); }, Variant::Null()},
      {[] { return Variant(); }, Variant(kNoData)},
      {[&] { return Variant(some_object); }, Variant(some_object)},
      {[]() -> Variant { Raise(5, u"Fornex.ExpRep", u"bad formula"); }, Variant(kCalculationError)},
  };
  for (const Case& c : cases) {
    script.answer = c.answer;
    EXPECT_EQ(info_->GetZBResult(Dsn(), 1), c.expected);
  }
  // The formula passed to the calculator is group 1's stored FFormular.
  EXPECT_EQ(script.formulas_seen.back(), u"ZB(\"Revenue\")-ZB(\"Cost\")");
  // Both the current and the default property string are the whole sDsn.
  for (const Text& props : script.props_seen) EXPECT_EQ(props, Dsn());

  // An object left in the first argument must again be a dictionary.
  script.answer = [] { return Variant(1.0); };
  script.leave_in_first = Variant(New<ValueDictionary>());
  EXPECT_EQ(info_->GetZBResult(Dsn(), 1), Variant(1.0));
  script.leave_in_first = Variant(New<CZB>());
  // Any other object left in the first argument turns the result into the calculation-error
  // message.
  EXPECT_EQ(info_->GetZBResult(Dsn(), 1), Variant(kCalculationError));
}

TEST_P(IndicatorsTest, GetZBResultWhenNoCalculatorOrLoaderCanBeCreated) {
  // The factory raises the same error as a component that cannot be created.
  const auto cannot_create = []() -> Ref<Object> {
    Raise(error::kCannotCreateObject, u"Kalvune", u"ActiveX component can't create object");
  };
  {
    com::ScopedClassRegistration missing(u"Fornex.ExpRep", cannot_create);
    // Without a calculator the answer is the calculation-error message, still translated into ENG.
    EXPECT_EQ(info_->GetZBResult(Dsn(u"ENG"), 1), Variant(u"Calculation error, please try again"));
  }
  // A language not cached on this thread, so that the loader must be created again.
  com::ScopedClassRegistration missing(u"Tamrel.Loader", cannot_create);
  // Without a loader the messages stay untranslated, both for a formula error and for no data.
  EXPECT_EQ(info_->GetZBResult(Dsn(u"XX"), 5), Variant(kCalculationError));
  EXPECT_EQ(info_->GetZBResult(Dsn(u"XX"), 3), Variant(kNoData));
}

// --- GetUserZBHTML -----------------------------------------------------------------------------

TEST_P(IndicatorsTest, GetUserZBHTMLRendersEveryGroupWithItsValueEscaped) {
  // Every second row gets class trRowOn, descriptions are HTML-escaped, and each value cell holds
  // what GetZBResult gives for that group.
  const Text chinese =
      u"<tr FID=1 FDescription=\"Revenue less cost\" FStyle=4><td>Gross profit</td>"
      u"<td>749.5</td></tr>"
      u"<tr class=trRowOn FID=2 FDescription=\"\" FStyle=4><td>Cost ratio</td>"
      u"<td>37.5416666666667</td></tr>"
      u"<tr FID=3 FDescription=\"Staff\" FStyle=5><td>Headcount</td><td>没有数据</td></tr>"
      u"<tr class=trRowOn FID=5 FDescription=\"&lt;b&gt;&quot;bold&quot;&lt;/b&gt; &amp; co\" "
      u"FStyle=4><td>Broken</td><td>计算错误,请重试</td></tr>";
  EXPECT_EQ(info_->GetUserZBHTML(Dsn(), 1), Variant(chinese));
  EXPECT_TRUE(host_.context()->complete());

  // The message cells follow the language of sDsn.
  const Variant english = info_->GetUserZBHTML(Dsn(u"ENG"), 1);
  EXPECT_NE(ToText(english).find(u"<td>Headcount</td><td>No data</td>"), Text::npos);
  EXPECT_NE(ToText(english).find(u"<td>Broken</td><td>Calculation error, please try again</td>"),
            Text::npos);
}

TEST_P(IndicatorsTest, GetUserZBHTMLBuildsOneContextPerRowPlusOne) {
  // Every open makes its own connection, so the counts show one context per group plus one for the
  // listing: 4 groups give 5 connections and 5 statements.
  const testing::ScopedUnpooled every_open_connects;
  ado::ScopedStatementRecorder recorder;
  CalculatorScript script;
  script.answer = [] { return Variant::Null(); };
  com::ScopedClassRegistration fake(u"Fornex.ExpRep",
                                    [&script] { return Ref<Object>(New<FakeCalculator>(script)); });
  const Text html = ToText(info_->GetUserZBHTML(Dsn(), 1));
  // A null answer renders as an empty cell.
  EXPECT_NE(html.find(u"<td>Gross profit</td><td></td></tr>"), Text::npos) << "null is nothing";
  EXPECT_EQ(recorder.connections().size(), 5u);
  EXPECT_EQ(recorder.statements().size(), 5u);
  EXPECT_EQ(script.formulas_seen.size(), 4u);
}

TEST_P(IndicatorsTest, GetUserZBHTMLAnswersFailuresWithTheirDescription) {
  // User 2 has no groups, so the answer is the empty text rather than an error.
  EXPECT_EQ(info_->GetUserZBHTML(Dsn(), 2), Variant(u"")) << "no group: the empty text";
  // A failed check answers its description instead of rows, HTML-escaped.
  EXPECT_EQ(info_->GetUserZBHTML(u" ", 1), Variant(u"Connect String is Null!"));
  EXPECT_EQ(info_->GetUserZBHTML(Dsn(), -1), Variant(u"UserID &lt; 0"));
  database_->AddGroupWithoutName(3);
  EXPECT_EQ(info_->GetUserZBHTML(Dsn(u"CHS", u"3"), 3),
            Variant(EscapeHtml(StandardDescription(error::kInvalidUseOfNull))));
  // No error is left pending after failures have been turned into text.
  EXPECT_FALSE(Err().pending());

  ado::ScopedFaultInjector fault(ado::Operation::kExecute, 1, u"<b>server</b> gone");
  // The provider's message is escaped as well.
  EXPECT_EQ(info_->GetUserZBHTML(Dsn(), 1), Variant(u"&lt;b&gt;server&lt;/b&gt; gone"));
}

TEST_P(IndicatorsTest, GetUserZBHTMLWithoutAnObjectContextShowsTheErrorInEachRow) {
  complus::ScopedObjectContext none{Ref<complus::ObjectContext>()};
  const Text html = ToText(info_->GetUserZBHTML(Dsn(u"ENG"), 1));
  std::size_t rows = 0;
  for (std::size_t at = 0;
       (at = html.find(u"<td>Calculation error, please try again</td>", at)) != Text::npos; ++at) {
    ++rows;
  }
  // Each of user 1's four groups shows the translated error in its cell.
  EXPECT_EQ(rows, 4u);
}

// --- GetZBHTML ---------------------------------------------------------------------------------

TEST_P(IndicatorsTest, GetZBHTMLRendersTheIndicatorsEscapedForAGrantedUser) {
  ado::ScopedStatementRecorder recorder;
  // In the expected text names and descriptions are escaped and each cell starts with two
  // non-breaking spaces; the first row has class trClass2 and the next two trClass1.
  const Text expected =
      u"<tr class=trClass2 title=\"Sales revenue\"><td width=40%>&nbsp;&nbsp;Revenue</td>"
      u"<td width=60%>&nbsp;&nbsp;1200</td></tr>"
      u"<tr class=trClass1 title=\"Cost of sales\"><td width=40%>&nbsp;&nbsp;Cost</td>"
      u"<td width=60%>&nbsp;&nbsp;450.5</td></tr>"
      u"<tr class=trClass1 title=\"He said &quot;hi&quot; &amp; left\"><td width=40%>&nbsp;&nbsp;"
      u"&lt;script&gt;x&lt;/script&gt;</td><td width=60%>&nbsp;&nbsp;12.25</td></tr>";
  EXPECT_EQ(info_->GetZBHTML(Dsn()), expected);
  EXPECT_EQ(recorder.statements().back(), kIndicatorStatement);
  EXPECT_TRUE(host_.context()->complete());
  // User 2 is granted too, and the late-bound call gives the same text.
  EXPECT_EQ(CallMember(info_, u"GetZBHTML", {Variant(Dsn(u"CHS", u"2"))}), Variant(expected));
}

TEST_P(IndicatorsTest, GetZBHTMLRefusesWithoutTouchingTheDatabase) {
  info_->GetZBHTML(Dsn());  // leaves a request context of its own
  // This is the parser of the context left by the granted call, and refused calls must not replace
  // it.
  const Ref<CParse> before = info_->request_context().RequestParser();
  // 3 holds another right, 4 the right on another object type, 5 no right at all.
  for (const char16_t* user : {u"3", u"4", u"5"}) {
    complus::ScopedObjectContext host;
    ado::ScopedStatementRecorder recorder;
    // A refused user gets the empty row, the context is not completed, and the request context is
    // left as it was.
    EXPECT_EQ(info_->GetZBHTML(Dsn(u"CHS", user)), kEmptyRow);
    // Only the rights component's own question reached the database.
    EXPECT_EQ(recorder.statements().size(), 1u);
    EXPECT_FALSE(host.context()->complete());
    EXPECT_EQ(info_->request_context().RequestParser(), before);
  }
}

TEST_P(IndicatorsTest, GetZBHTMLGrantsOnlyAnExplicitTrue) {
  // These are shared with the fake by reference, so each case can change the answer and the
  // per-call check.
  Variant answer;
  std::function<void(Arguments)> on_call = [](Arguments) {};
  class FakeRights : public Object {
   public:
    FakeRights(Variant& answer, std::function<void(Arguments)>& on_call)
        : answer_(answer), on_call_(on_call) {}
    Variant Invoke(TextView member, CallKind, Arguments args) override {
      EXPECT_EQ(member, u"HaveVoke");
      EXPECT_EQ(args.size(), 4u);
      // The fake checks the fixed values passed after the property string.
      EXPECT_EQ(args[1], Variant(std::int16_t{137}));
      EXPECT_EQ(args[2], Variant(std::int16_t{1}));
      EXPECT_EQ(args[3], Variant(std::int16_t{8192}));
      on_call_(args);
      // The text raise makes the fake raise an error instead of answering.
      if (answer_.IsText() && *answer_.get_if<Text>() == u"raise") Raise(70, u"Pelmar", u"no");
      return answer_;
    }

   private:
    Variant& answer_;
    std::function<void(Arguments)>& on_call_;
  };
  com::ScopedClassRegistration fake(u"Pelmar.PelmarInfo",
                                    [&] { return Ref<Object>(New<FakeRights>(answer, on_call)); });
  struct Case {
    Variant answer;
    bool granted;
  };
  // Of these answers, true and -1 as a 32-bit integer, a 16-bit integer or a double grant access,
  // and all the others refuse.
  const std::vector<Case> cases = {
      {Variant(true), true},
      {Variant(std::int32_t{-1}), true},
      {Variant(std::int16_t{-1}), true},
      {Variant(-1.0), true},
      {Variant(false), false},
      {Variant::Null(), false},
      {Variant(), false},
      {Variant(std::int32_t{1}), false},
      {Variant(std::int32_t{0}), false},
      {Variant(u"True"), false},
      {Variant(u"-1"), false},
      {Variant(New<CZB>()), false},
      {Variant(u"raise"), false},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    const Text html = info_->GetZBHTML(Dsn());
    // The answer's type name labels a failing case.
    EXPECT_EQ(html != kEmptyRow, c.granted) << ToUtf8(TypeName(c.answer));
  }

  // The property string goes by reference: what the rights component leaves is what is used.
  answer = Variant(true);
  on_call = [this](Arguments args) {
    EXPECT_EQ(args[0], Variant(Dsn()));
    // The property string is replaced with an English one, and the rest of the call works in ENG.
    args[0] = Variant(Dsn(u"ENG"));
  };
  info_->GetZBHTML(Dsn());
  EXPECT_EQ(info_->request_context().RequestLanguage(), u"ENG");
}

TEST_P(IndicatorsTest, GetZBHTMLAnswersTheEmptyRowForEveryOtherFailure) {
  {
    // No rights component can be created.
    com::ScopedClassRegistration missing(u"Pelmar.PelmarInfo", []() -> Ref<Object> {
      Raise(error::kCannotCreateObject, u"Kalvune", u"ActiveX component can't create object");
    });
    EXPECT_EQ(info_->GetZBHTML(Dsn()), kEmptyRow);
  }
  {
    complus::ScopedObjectContext none{Ref<complus::ObjectContext>()};
    EXPECT_EQ(info_->GetZBHTML(Dsn()), kEmptyRow);
  }
  // UserID repeats a key that Dsn() already holds.
  EXPECT_EQ(info_->GetZBHTML(Dsn() + u";UserID=2"), kEmptyRow) << "duplicate key";
  {
    // The second Execute fails; the rights component's query has already passed by then.
    ado::ScopedFaultInjector fault(ado::Operation::kExecute, 2, u"statement failed");
    EXPECT_EQ(info_->GetZBHTML(Dsn()), kEmptyRow);
  }
  database_->RunSql("update t_qy_ZB set FZBDescription = NULL where FZBName = '  '");
  EXPECT_EQ(info_->GetZBHTML(Dsn()), kEmptyRow) << "a null, even in a skipped row";
  // The empty-row answers leave no error pending.
  EXPECT_FALSE(Err().pending());
}

TEST_P(IndicatorsTest, GetZBHTMLWithoutIndicatorsAnswersTheTranslatedMessageRow) {
  database_->RunSql("delete from t_qy_ZB where FZBName <> '  '");
  // Rows whose names are blank are skipped, and when none remains the answer is the empty text,
  // not the message.
  EXPECT_EQ(info_->GetZBHTML(Dsn()), u"") << "only blank names: the empty text";
  // With no indicator rows at all, the answer is a single row holding the translated message.
  database_->RunSql("delete from t_qy_ZB");
  struct Case {
    const char16_t *language, *message;
  };
  for (const Case& c : std::vector<Case>{
           {u"CHS", u"没有指标.请使用指标重算功能."},
           {u"ENG", u"No indicators. Please use the indicator recalculation function."},
           {u"CHT", u"沒有指標.請使用指標重算功能."},
           {u"FRA", u"没有指标.请使用指标重算功能."},
       }) {
    EXPECT_EQ(info_->GetZBHTML(Dsn(c.language)), u"<tr><td>" + Text(c.message) + u"</td></tr>");
  }
}

TEST_P(IndicatorsTest, ClassesAreCreatableByProgIdAndAnswerLateBound) {
  // The classes are registered in-process, so creation by ProgID works here without the module.
  RegisterComponentClasses();
  const Ref<Object> info = com::CreateObject(u"Kalvune.CUserZBInfo");
  const Ref<Object> result = com::CreateObject(u"kalvune.czbresult");
  const Ref<Collection> groups =
      ToObjectOf<Collection>(CallMember(info, u"GetUserZB", {Variant(Dsn()), Variant(u"1")}));
  EXPECT_EQ(GetMember(ToObject(groups->Item(Variant(std::int32_t{1}))), u"Name"),
            Variant(u"Gross profit"));
  // A 16-bit ZBID is widened to the 32-bit parameter.
  EXPECT_EQ(CallMember(result, u"GetZBResult", {Variant(Dsn()), Variant(std::int16_t{1})}),
            Variant(749.5));
  // CZB has no class-table entry, so it cannot be created by ProgID.
  EXPECT_THAT([&] { com::CreateObject(u"Kalvune.CZB"); },
              RaisesAutomationError(error::kCannotCreateObject));
}

}  // namespace
}  // namespace kalvune
