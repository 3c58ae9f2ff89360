// "Fornex.ExpRep": the suite's formula calculator, which computes the value of an indicator
// group's formula.
//
//   calculator = CreateObject("Fornex.ExpRep")
//   value = calculator.CalcFormula(properties, "(ZB(""Revenue"") - ZB(""Cost"")) / 2")
//
// A formula is an arithmetic expression: decimal numbers ("12", "0.5", ".5"), the operators
// + - * / with the usual precedence, parentheses, unary minus and plus, and the function
// ZB("name"): the stored FZBValue of the indicator of that name in t_qy_ZB, read as a number. A
// name is written between double quotes; a quote inside it is doubled. Function names compare
// without regard to case; spaces may stand between any two tokens.
//
// The database is the one named by the "ConnectString" of the property string that the
// dictionary holds under "CurPropsString". It is opened at the first ZB and read with the name as
// a bound parameter.
#pragma once

#include <functional>

#include "platform/automation/dispatch.h"
#include "platform/automation/value_dictionary.h"

namespace kalvune::suite {

class FormulaCalculator : public Object {
 public:
  // The value of `formula` as a double, or Empty for a blank formula. A syntax error, an unknown
  // function, a missing indicator or nesting deeper than 256 levels raises 5, a division by zero 11 (source "Fornex.ExpRep"); a
  // database failure passes on the provider's error. The dictionary is left as it was.
  Variant CalcFormula(const Ref<ValueDictionary>& properties, TextView formula);

  // Late-bound members: CalcFormula(properties, formula).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"ExpRep"; }
};

// Evaluates a formula with `indicator` answering ZB(name). Raises as CalcFormula does. Blank
// formulas are the caller's affair: they are syntax errors here.
double EvaluateFormula(TextView formula, const std::function<double(TextView name)>& indicator);

// Registers the calculator under "Fornex.ExpRep" in the process's class registry.
void RegisterFormulaCalculator();

}  // namespace kalvune::suite
