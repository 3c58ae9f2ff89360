/*
 * Implements the "Fornex.ExpRep" calculator. CalcFormula takes the connection string from the
 * dictionary's property string, and EvaluateFormula computes the formula in one pass with
 * FormulaReader, which calls back for each ZB(name). In CalcFormula that callback is
 * IndicatorValues::Value, which opens one connection at the first look-up and reuses it for the
 * rest of the formula. A formula without ZB therefore touches no database.
 */
#include "suite/formula_calculator.h"

#include "platform/ado/command.h"
#include "platform/automation/error.h"
#include "platform/automation/property_string.h"
#include "platform/com/class_registry.h"

namespace kalvune::suite {

namespace {

constexpr TextView kSource = u"Fornex.ExpRep";

[[noreturn]] void RaiseFormulaError(std::int32_t number, Text description) {
  Raise(number, Text(kSource), std::move(description));
}

// A recursive-descent reader of one formula:
//   expression := term (("+" | "-") term)*
//   term       := factor (("*" | "/") factor)*
//   factor     := ("-" | "+") factor | number | "(" expression ")" | name "(" text ")"
// Each factor within another (a parenthesis, a sign) is one level deeper; beyond kMaxDepth the
// formula is refused with the calculator's error, before the reader's stack can run out.
class FormulaReader {
 public:
  FormulaReader(TextView formula, const std::function<double(TextView)>& indicator)
      : formula_(formula), indicator_(indicator) {}

  // The whole text must be consumed. In "1 2" the expression ends after 1, the space is skipped to
  // index 2, and the leftover 2 gives a syntax error at position 3.
  double Read() {
    const double value = Expression();
    SkipSpaces();
    if (at_ != formula_.size()) SyntaxError();
    return value;
  }

 private:
  double Expression() {
    double value = Term();
    while (Accept(u'+') || Accept(u'-')) {
      // Accept has just consumed the operator, so the character before at_ tells which one
      // matched. The loop keeps operators left-associative: 10-4-3 is (10-4)-3 = 3.
      const bool add = formula_[at_ - 1] == u'+';
      const double right = Term();
      value = add ? value + right : value - right;
    }
    return value;
  }

  double Term() {
    double value = Factor();
    while (Accept(u'*') || Accept(u'/')) {
      const bool multiply = formula_[at_ - 1] == u'*';
      const double right = Factor();
      // The divisor is checked after it has been computed, so 1/(ZB("Zero")*3) is refused as well
      // as 1/0.
      if (!multiply && right == 0) RaiseFormulaError(error::kDivisionByZero, u"Division by zero");
      value = multiply ? value * right : value / right;
    }
    return value;
  }

  double Factor() {
    // Counted before anything is read, so a chain of signs deepens it as parentheses do. With 7
    // inside 255 parentheses, the factor holding 7 is at depth 256 and passes; a 256th parenthesis
    // would reach 257 and raise.
    if (++depth_ > kMaxDepth) {
      RaiseFormulaError(error::kInvalidArgument,
                        u"The formula nests deeper than " + DecimalText(kMaxDepth) + u" levels");
    }
    // Restores the depth on every way out of this factor, a raised error included.
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    if (Accept(u'-')) return -Factor();
    if (Accept(u'+')) return Factor();
    if (Accept(u'(')) {
      const double value = Expression();
      Expect(u')');
      return value;
    }
    SkipSpaces();
    if (at_ < formula_.size() && IsLetter(formula_[at_])) return Function();
    return Number();
  }

  double Function() {
    const std::size_t start = at_;
    while (at_ < formula_.size() && (IsLetter(formula_[at_]) || IsDigit(formula_[at_]))) ++at_;
    const TextView name = formula_.substr(start, at_ - start);
    // Only ZB is known, in any case, so zb and Zb are accepted too.
    if (!EqualsIgnoreCase(name, u"ZB")) {
      RaiseFormulaError(error::kInvalidArgument, u"Unknown function " + Text(name));
    }
    Expect(u'(');
    // Spaces before the opening quote are skipped by Expect; those inside the quotes are kept.
    const Text indicator = QuotedText();
    Expect(u')');
    return indicator_(indicator);
  }

  Text QuotedText() {
    Expect(u'"');
    Text text;
    for (;;) {
      if (at_ == formula_.size()) SyntaxError();
      const char16_t c = formula_[at_++];
      // A quote followed by another quote stands for one quote in the name, and reading goes on. A
      // lone quote ends the name, so "Say ""hi""" gives Say "hi".
      if (c != u'"') {
        text += c;
      } else if (at_ < formula_.size() && formula_[at_] == u'"') {
        text += c;
        ++at_;
      } else {
        return text;
      }
    }
  }

  double Number() {
    const std::size_t start = at_;
    while (at_ < formula_.size() && IsDigit(formula_[at_])) ++at_;
    // At most one point is taken. For 1.2.3 the number ends at 1.2 and the second point is left to
    // Read, which refuses it; a lone point is refused here.
    if (at_ < formula_.size() && formula_[at_] == u'.') ++at_;
    while (at_ < formula_.size() && IsDigit(formula_[at_])) ++at_;
    const TextView digits = formula_.substr(start, at_ - start);
    double value = 0;
    if (digits.empty() || digits == u"." || !ParseNumber(digits, value)) SyntaxError();
    return value;
  }

  bool Accept(char16_t c) {
    SkipSpaces();
    if (at_ < formula_.size() && formula_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void Expect(char16_t c) {
    if (!Accept(c)) SyntaxError();
  }

  void SkipSpaces() {
    while (at_ < formula_.size() && formula_[at_] == u' ') ++at_;
  }

  [[noreturn]] void SyntaxError() const {
    RaiseFormulaError(error::kInvalidArgument,
                      u"Syntax error at position " + DecimalText(at_ + 1) + u" of the formula");
  }

  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
  static bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
  }

  static constexpr int kMaxDepth = 256;

  TextView formula_;
  const std::function<double(TextView)>& indicator_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

// The stored values of t_qy_ZB, read over one connection opened at the first look-up.
class IndicatorValues {
 public:
  explicit IndicatorValues(Text connect_string) : connect_string_(std::move(connect_string)) {}

  // A new command is made per name, with the name bound as a parameter of its own length rather
  // than written into the statement.
  double Value(TextView name) {
    Ref<ado::Command> command = New<ado::Command>();
    command->set_active_connection(Connection());
    command->set_command_text(u"Select FZBValue from t_qy_ZB where FZBName=?");
    command->Parameters()->Append(
        command->CreateParameter(u"FZBName", ado::adVarWChar, ado::adParamInput,
                                 static_cast<std::int32_t>(name.size()), Variant(name)));
    const Ref<ado::Recordset> rows = command->Execute();
    // No row for the name raises; otherwise only the current row's first field is read.
    if (rows->eof()) {
      RaiseFormulaError(error::kInvalidArgument, u"No indicator named \"" + Text(name) + u"\"");
    }
    const Variant value = rows->Fields()->Item(std::int32_t{0})->Value();
    double number = 0;
    // A numeric value is used as it is. A text is parsed; anything else, or a text that is no
    // number, raises a type mismatch.
    if (value.IsNumeric()) return ToDouble(value);
    if (!value.IsText() || !ParseNumber(*value.get_if<Text>(), number)) {
      RaiseFormulaError(error::kTypeMismatch,
                        u"The value of indicator \"" + Text(name) + u"\" is no number");
    }
    return number;
  }

 private:
  const Ref<ado::Connection>& Connection() {
    // Opened once per IndicatorValues, so all look-ups of one calculation share it. A blank
    // ConnectString raises only at the first ZB.
    if (connection_) return connection_;
    if (IsBlank(connect_string_)) {
      RaiseFormulaError(error::kInvalidArgument, u"The property string names no ConnectString");
    }
    Ref<ado::Connection> connection = New<ado::Connection>();
    connection->Open(connect_string_);
    connection->set_cursor_location(ado::adUseClient);
    connection_ = std::move(connection);
    return connection_;
  }

  Text connect_string_;
  Ref<ado::Connection> connection_;
};

}  // namespace

double EvaluateFormula(TextView formula, const std::function<double(TextView name)>& indicator) {
  return FormulaReader(formula, indicator).Read();
}

Variant FormulaCalculator::CalcFormula(const Ref<ValueDictionary>& properties, TextView formula) {
  // Checked first, so a blank formula costs no look-up in the dictionary or the database.
  if (IsBlank(formula)) return Variant();
  const Variant props = properties->Item(u"CurPropsString");
  // A CurPropsString that is not text is read as empty text.
  IndicatorValues values(
      PropertyOf(props.IsText() ? *props.get_if<Text>() : Text(), u"ConnectString"));
  return EvaluateFormula(formula, [&values](TextView name) { return values.Value(name); });
}

Variant FormulaCalculator::Invoke(TextView member, CallKind kind, Arguments args) {
  // Built once, on the first late-bound call. CalcFormula takes two arguments: the dictionary and
  // the formula text.
  static const MemberTable<FormulaCalculator> members = [] {
    MemberTable<FormulaCalculator> t;
    t.Method(u"CalcFormula", 2, [](FormulaCalculator& self, CallKind, Arguments args) {
      return self.CalcFormula(ToObjectOf<ValueDictionary>(args[0]), ToText(args[1]));
    });
    return t;
  }();
  return members.Invoke(*this, member, kind, args);
}

void RegisterFormulaCalculator() {
  com::RegisterBuiltInClass<FormulaCalculator>(u"Fornex.ExpRep",
                                               u"{A8508CFE-B5C9-455D-9F9A-B756FD42D94F}");
}

}  // namespace kalvune::suite
