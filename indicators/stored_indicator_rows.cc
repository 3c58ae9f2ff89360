#include "indicators/stored_indicator_rows.h"

#include <vector>

#include "globals/localised_text.h"
#include "indicators/html_escape.h"
#include "indicators/record_access.h"
#include "platform/com/class_registry.h"
#include "platform/complus/error_handler.h"
#include "platform/complus/object_context.h"

namespace kalvune {

namespace {

constexpr TextView kEmptyRow = u"<tr><td>&nbsp;</td></tr>";

constexpr TextView kIndicatorStatement =
    u"Select FZBName,FZBValue,FZBDescription from t_qy_ZB where FZBName!='' and "
    u"FAcctNum1!='科目1' and FAcctNum2!='科目2'";

// A rights check fails closed: only an explicit True (-1) grants; False, Null, Empty, any other
// number, text and objects refuse.
bool Grants(const Variant& answer) {
  if (const bool* granted = answer.get_if<bool>()) return *granted;
  return answer.IsNumeric() && ToDouble(answer) == -1;
}

// Asks the rights component whether the user of `props` may see the stored indicators. The
// property string goes by reference: what the component leaves in it is what the caller uses.
bool RightsGranted(Text& props) {
  const Ref<Object> rights = com::CreateObject(u"Pelmar.PelmarInfo");
  std::vector<Variant> args{Variant(props), Variant(std::int16_t{137}), Variant(std::int16_t{1}),
                            Variant(std::int16_t{8192})};
  const Variant answer = CallMember(rights, u"HaveVoke", args);
  props = ToText(args[0]);
  return Grants(answer);
}

// Rows rendered before the text's room is taken for all of them.
constexpr std::int32_t kSampleRows = 64;

// One row per record with a name that is not blank; classes alternate by record, skipped
// records included.
Text IndicatorRows(const Ref<ado::Recordset>& records) {
  const std::int32_t count = records->RecordCount();
  Text text;
  for (std::int32_t position = 0; !records->eof(); ++position) {
    if (position == kSampleRows && count > kSampleRows) {
      // The rows so far tell how long the rest will be: room for all of them at once (an eighth
      // more for longer rows), where growing by doubling would hold the old text and the new one
      // together, three times the text, for a large answer.
      text.reserve(text.size() / kSampleRows * static_cast<std::size_t>(count) * 9 / 8);
    }
    const Text name = ToText(FieldValue(records, u"FZBName"));
    const Text value = ToText(FieldValue(records, u"FZBValue"));
    const Text description = ToText(FieldValue(records, u"FZBDescription"));
    if (!IsBlank(name)) {
      text += u"<tr class=";
      text += position % 2 == 1 ? u"trClass1" : u"trClass2";
      text += u" title=\"";
      text += EscapeHtml(description);
      text += u"\">";
      text += u"<td width=40%>&nbsp;&nbsp;";
      text += EscapeHtml(TrimSpaces(name));
      text += u"</td>";
      text += u"<td width=60%>&nbsp;&nbsp;";
      text += EscapeHtml(TrimSpaces(value));
      text += u"</td>";
      text += u"</tr>";
    }
    records->MoveNext();
  }
  return text;
}

}  // namespace

Text RenderStoredIndicatorRows(RequestContext& context, TextView props) {
  return WithErrorHandler(
      [&] {
        Text granted_props(props);
        if (!RightsGranted(granted_props)) return Text(kEmptyRow);
        complus::GetObjectContext()->SetComplete();
        context.OpenContext(granted_props);
        const Ref<ado::Recordset> records = New<ado::Recordset>();
        OpenRecords(context, records, kIndicatorStatement);
        if (records->RecordCount() <= 0) {
          const Text message =
              globals::TranslateText(u"没有指标.请使用指标重算功能.", context.RequestLanguage());
          return u"<tr><td>" + EscapeHtml(message) + u"</td></tr>";
        }
        return IndicatorRows(records);
      },
      [] { return Text(kEmptyRow); });
}

}  // namespace kalvune
