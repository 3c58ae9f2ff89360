/*
 * Evaluates one indicator group. It checks the property string, rebuilds the request context,
 * reads the group's style-4 formula from t_qy_RptGroup and hands the formula, with the properties,
 * to a new "Fornex.ExpRep" calculator. WithErrorHandler runs the first lambda and, if it fails,
 * the second, so the caller always receives a value. The caller chooses whether the object context
 * is marked complete before or after OpenContext.
 */
#include "indicators/evaluation.h"

#include <vector>

#include "globals/localised_text.h"
#include "indicators/argument_checks.h"
#include "indicators/record_access.h"
#include "platform/automation/error.h"
#include "platform/automation/value_dictionary.h"
#include "platform/com/class_registry.h"
#include "platform/complus/error_handler.h"
#include "platform/complus/object_context.h"

namespace kalvune {

namespace {

// What the calculator leaves in its first argument must again be a dictionary (or nothing).
void TakeBackDictionary(const Variant& argument) {
  // A value that is not an object raises a type mismatch. A null object passes. A non-null object
  // is put through Cast to ValueDictionary.
  if (!argument.IsObject()) RaiseTypeMismatch();
  if (Ref<Object> object = argument.object()) Cast<ValueDictionary>(object);
}

}  // namespace

Variant EvaluateIndicator(RequestContext& context, TextView props, std::int32_t group_id,
                          CompletionPoint completion) {
  return WithErrorHandler(
      [&] {
        // The result is ignored. A blank string raises out of the lambda, and the handler answers
        // instead.
        CheckConnectString(props);
        if (completion == CompletionPoint::kBeforeContext) {
          complus::GetObjectContext()->SetComplete();
        }
        context.OpenContext(props);
        if (completion == CompletionPoint::kAfterContext) {
          complus::GetObjectContext()->SetComplete();
        }
        // The text is empty when no style-4 group has this id. The calculator is still called with
        // that empty formula.
        const Text formula = ReadFormula(context, group_id);
        Variant value = CalcResult(props, formula);
        // Only a value for which IsEmpty holds is replaced. The replacement message is translated
        // into the language the context has just taken from props.
        if (value.IsEmpty()) value = globals::TranslateText(u"没有数据", context.RequestLanguage());
        return value;
      },
      [&] {
        // The language is whatever the context holds now: a failure before OpenContext stored
        // the new one translates with the language of the previous call.
        return Variant(globals::TranslateText(u"计算错误,请重试", context.RequestLanguage()));
      });
}

Text ReadFormula(const RequestContext& context, std::int32_t group_id) {
  const Text statement = u"Select FFormular from t_qy_RptGroup where FRptStyle=4 and FRptGroupID=" +
                         DecimalText(group_id);
  Ref<ado::Recordset> records = New<ado::Recordset>();
  OpenRecords(context, records, statement);
  // With no rows this answers the empty text. Otherwise it reads FFormular from the row the
  // recordset stands on after opening.
  if (records->RecordCount() <= 0) return Text();
  return ToText(FieldValue(records, u"FFormular"));
}

Variant CalcResult(TextView props, TextView formula) {
  Ref<Object> calculator = com::CreateObject(u"Fornex.ExpRep");
  Ref<ValueDictionary> properties = New<ValueDictionary>();
  properties->SetItem(u"CurPropsString", Variant(props));
  properties->SetItem(u"DefPropsString", Variant(props));
  // The dictionary goes in as the first argument. After the call, args[0] holds whatever the
  // calculator left there.
  std::vector<Variant> args{Variant(properties), Variant(formula)};
  Variant value = CallMember(calculator, u"CalcFormula", args);
  // This only checks what was left behind. The checked value is thrown away, and a failure here
  // still raises.
  TakeBackDictionary(args[0]);
  return value;
}

}  // namespace kalvune
