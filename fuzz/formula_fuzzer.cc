// The formula calculator (suite/formula_calculator.h), without a database: ZB("name") answers
// the length of the name, and the name "missing" raises as an absent indicator does.
//
// Rules checked beyond "no crash, no sanitizer report": the calculator raises only its own
// errors (5 or 11, source "Fornex.ExpRep"); a formula it accepts keeps its value in parentheses
// and after "1*", and changes sign under "-".
#include <cmath>

#include "fuzz/fuzz_support.h"
#include "platform/automation/error.h"
#include "suite/formula_calculator.h"

namespace kalvune {
namespace {

double Indicator(TextView name) {
  if (name == u"missing") Raise(error::kInvalidArgument, u"Fornex.ExpRep", u"No indicator");
  return static_cast<double>(name.size());
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace
}  // namespace kalvune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvune;
  const Text formula = fuzz::TextOf(data, size);
  double value = 0;
  try {
    value = suite::EvaluateFormula(formula, Indicator);
  } catch (const AutomationError& e) {
    fuzz::Require(e.number() == error::kInvalidArgument || e.number() == error::kDivisionByZero,
                  "the calculator raised other than 5 or 11");
    fuzz::Require(e.source() == u"Fornex.ExpRep", "the calculator raised with another source");
    return 0;
  }
  const Text inner = u"(" + formula + u")";
  fuzz::Require(Same(suite::EvaluateFormula(inner, Indicator), value),
                "parentheses change the value of a formula");
  fuzz::Require(Same(suite::EvaluateFormula(u"1*" + inner, Indicator), value),
                "1* changes the value of a formula");
  fuzz::Require(Same(suite::EvaluateFormula(u"-" + inner, Indicator), -value),
                "a minus does not change the sign of a formula");
  return 0;
}
