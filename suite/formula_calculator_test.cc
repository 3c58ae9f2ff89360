/*
 * Tests the formula reader against an in-memory table of indicator values, then the calculator
 * against a temporary SQLite database. Covered are arithmetic and precedence, quoted names, each
 * kind of error and the nesting limit. Also covered are bound parameters with one connection per
 * calculation, blank formulas, missing data and late-bound creation by ProgID.
 */
#include "suite/formula_calculator.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/statement_recorder.h"
#include "tests/support/test_databases.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune::suite {
namespace {

// Stands in for the database: an unknown name raises, as a missing row does in the calculator.
double FromTable(TextView name) {
  static const std::map<Text, double> values = {
      {u"Revenue", 1200}, {u"Cost", 450.5}, {u"Zero", 0}, {u"Say \"hi\"", 7}};
  const auto found = values.find(Text(name));
  if (found == values.end()) Raise(error::kInvalidArgument, u"test", u"missing");
  return found->second;
}

TEST(EvaluateFormulaTest, ArithmeticAndIndicators) {
  const struct {
    const char16_t* formula;
    double value;
  } cases[] = {
      {u"1+2*3", 7},
      {u"(1+2)*3", 9},
      {u"10-4-3", 3},
      {u"8/4/2", 1},
      {u" -2 * -3 ", 6},
      {u"+.5", 0.5},
      {u"-(1.25+0.75)", -2},
      {u"ZB(\"Revenue\") - ZB(\"Cost\")", 749.5},
      {u"zb ( \"Revenue\" ) / 4", 300},
      {u"ZB(\"Say \"\"hi\"\"\")", 7},
      {u"ZB(\"Cost\")*2-ZB(\"Zero\")", 901},
  };
  // Worked values: 1200-450.5 = 749.5, 1200/4 = 300 and 450.5*2-0 = 901. The doubled quotes name
  // the entry Say "hi".
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EvaluateFormula(c.formula, FromTable), c.value) << ToUtf8(c.formula);
  }
}

TEST(EvaluateFormulaTest, ErrorsRaise) {
  const struct {
    const char16_t* formula;
    std::int32_t number;
  } cases[] = {
      {u"1+", error::kInvalidArgument},
      {u"(1", error::kInvalidArgument},
      {u"1 2", error::kInvalidArgument},
      {u".", error::kInvalidArgument},
      {u"1.2.3", error::kInvalidArgument},
      {u"ZB(Revenue)", error::kInvalidArgument},
      {u"ZB(\"Revenue", error::kInvalidArgument},
      {u"SUM(\"Revenue\")", error::kInvalidArgument},
      {u"ZB(\"Nothing\")", error::kInvalidArgument},
      {u"1/0", error::kDivisionByZero},
      {u"1/(ZB(\"Zero\")*3)", error::kDivisionByZero},
  };
  // Each malformed case fails with the argument error: ZB(Revenue) lacks its quotes and SUM is no
  // known function. The last case meets the zero divisor only after the look-up.
  for (const auto& c : cases) {
    EXPECT_THAT([&] { EvaluateFormula(c.formula, FromTable); }, RaisesAutomationError(c.number))
        << ToUtf8(c.formula);
  }
}

TEST(EvaluateFormulaTest, DeepNestingIsAnsweredWithTheCalculatorsError) {
  // 100,000 characters: 50,000 parentheses each way, or a chain of signs; and just within.
  const Text parentheses = Text(50000, u'(') + Text(50000, u')');
  const Text signs = Text(99999, u'-') + u"1";
  for (const Text& formula : {parentheses, signs}) {
    EXPECT_THAT([&] { EvaluateFormula(formula, FromTable); },
                RaisesAutomationError(error::kInvalidArgument, u"Fornex.ExpRep",
                                      u"The formula nests deeper than 256 levels"));
  }
  // 255 parentheses put the factor 7 at depth 256, the deepest allowed.
  EXPECT_DOUBLE_EQ(EvaluateFormula(Text(255, u'(') + u"7" + Text(255, u')'), FromTable), 7);
}

class FormulaCalculatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The doubled quote in the SQL stores the name O'Brien. Cost is text with spaces around it,
    // and Words is text that is no number.
    database_.RunSql(
        "insert into t_qy_ZB (FZBName, FZBValue, FZBDescription, FAcctNum1, FAcctNum2) values "
        "('Revenue', '1200', 'Sales', '6001', '6001'), "
        "('Cost', ' 450.5 ', 'Cost of sales', '6401', '6401'), "
        "('O''Brien', '3', 'quoted', '1', '1'), "
        "('Words', 'n/a', 'no number', '1', '1')");
    properties_->SetItem(u"CurPropsString", Variant(u"ConnectString={" + database_.ConnectString() +
                                                    u"};Language=CHS;UserID=1"));
    // A second entry, so the later count of 2 shows that the calculator added nothing to the
    // dictionary.
    properties_->SetItem(u"DefPropsString", properties_->Item(u"CurPropsString"));
  }

  testing::TempSqliteDatabase database_;
  Ref<ValueDictionary> properties_ = New<ValueDictionary>();
};

TEST_F(FormulaCalculatorTest, ReadsIndicatorsWithABoundName) {
  ado::ScopedStatementRecorder recorder;
  FormulaCalculator calculator;
  EXPECT_EQ(calculator.CalcFormula(properties_, u"(ZB(\"Revenue\")-ZB(\"Cost\"))*ZB(\"O'Brien\")"),
            Variant(2248.5));
  // (1200-450.5)*3 = 2248.5 took three look-ups, each with the same statement. The last one's
  // single parameter is the name with its apostrophe, bound rather than spliced into the SQL.
  const std::vector<ado::RecordedStatement> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const ado::RecordedStatement& call : calls) {
    EXPECT_EQ(call.text, u"Select FZBValue from t_qy_ZB where FZBName=?");
  }
  EXPECT_EQ(calls[2].parameters, std::vector<Variant>{Variant(u"O'Brien")});
  EXPECT_EQ(recorder.connections().size(), 1u) << "one connection per calculation";
}

TEST_F(FormulaCalculatorTest, BlankFormulaIsEmptyWithoutDatabaseWork) {
  ado::ScopedStatementRecorder recorder;
  FormulaCalculator calculator;
  EXPECT_TRUE(calculator.CalcFormula(properties_, u"").IsEmpty());
  EXPECT_TRUE(calculator.CalcFormula(properties_, u"   ").IsEmpty());
  // Blank and all-space formulas return Empty before any connection is opened.
  EXPECT_TRUE(recorder.connections().empty());
}

TEST_F(FormulaCalculatorTest, MissingOrNonNumericIndicatorsAndMissingDatabaseRaise) {
  FormulaCalculator calculator;
  EXPECT_THAT([&] { calculator.CalcFormula(properties_, u"ZB(\"Profit\")"); },
              RaisesAutomationError(error::kInvalidArgument));
  EXPECT_THAT([&] { calculator.CalcFormula(properties_, u"ZB(\"Words\")"); },
              RaisesAutomationError(error::kTypeMismatch));
  // A property string without ConnectString makes the first ZB raise, yet plain arithmetic still
  // works.
  const Ref<ValueDictionary> without = New<ValueDictionary>();
  without->SetItem(u"CurPropsString", Variant(u"Language=CHS"));
  EXPECT_THAT([&] { calculator.CalcFormula(without, u"ZB(\"Revenue\")"); },
              RaisesAutomationError(error::kInvalidArgument));
  // Plain arithmetic needs no database.
  EXPECT_EQ(calculator.CalcFormula(without, u"6/4"), Variant(1.5));
}

TEST_F(FormulaCalculatorTest, AnswersLateBoundCallsByProgIdAndLeavesTheDictionary) {
  RegisterFormulaCalculator();
  // The ProgID matches without regard to case.
  const Ref<Object> calculator = com::CreateObject(u"FORNEX.EXPREP");
  std::vector<Variant> args{Variant(properties_), Variant(u"ZB(\"Revenue\")/100")};
  EXPECT_EQ(CallMember(calculator, u"CalcFormula", args), Variant(12.0));
  // The dictionary passed in is still the same object afterwards.
  EXPECT_EQ(args[0].object().get(), properties_.get());
  EXPECT_EQ(properties_->Count(), 2);
}

}  // namespace
}  // namespace kalvune::suite
