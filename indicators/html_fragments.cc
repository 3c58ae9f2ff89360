// HTML table rows of a user's indicator groups and of the stored indicators. Every text that
// comes from the database, the calculator or a message is escaped (html_escape.h).
#include <vector>

#include "globals/localised_text.h"
#include "indicators/html_escape.h"
#include "indicators/record_access.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/complus/object_context.h"
#include "shell/user_zb_info.h"

namespace kalvune {

namespace {

constexpr TextView kEmptyRow = u"<tr><td>&nbsp;</td></tr>";
constexpr std::int32_t kNoIndicators = 10000;

// The text of a value joined into a row: a null contributes nothing.
Text JoinedText(const Variant& value) { return value.IsNull() ? Text() : ToText(value); }

// A rights check fails closed: only an explicit True (-1) grants; False, Null, Empty, any other
// number, text and objects refuse.
bool Grants(const Variant& answer) {
  if (const bool* granted = answer.get_if<bool>()) return *granted;
  return answer.IsNumeric() && ToDouble(answer) == -1;
}

}  // namespace

Variant CUserZBInfo::GetUserZBHTML(TextView sDsn, std::int32_t UserID) {
  Err().Clear();
  try {
    const Variant groups = GetUserZB(sDsn, UserID);
    return BuildUserGroupRows(sDsn, ToObject(groups));
  } catch (...) {
    HandledError handled;
    return EscapeHtml(Err().description());
  }
}

Variant CUserZBInfo::BuildUserGroupRows(TextView sDsn, const Ref<Object>& groups) {
  // Read late-bound, as any collection of records would be.
  const std::int32_t count = ToInt32(GetMember(groups, u"Count"));
  Text text;
  bool row_on = false;
  for (std::int32_t i = 1; i <= count; ++i) {
    const Ref<Object> group = ToObject(GetMember(groups, u"Item", {Variant(i)}));
    text += row_on ? u"<tr class=trRowOn" : u"<tr";
    text += u" FID=";
    text += ToText(GetMember(group, u"ID"));
    text += u" FDescription=\"";
    text += EscapeHtml(ToText(GetMember(group, u"Description")));
    text += u"\" FStyle=";
    text += ToText(GetMember(group, u"Style"));
    text += u">";
    text += u"<td>";
    text += EscapeHtml(ToText(GetMember(group, u"Name")));
    text += u"</td>";
    text += u"<td>";
    text += EscapeHtml(JoinedText(GetZBResult(sDsn, ToInt32(GetMember(group, u"ID")))));
    text += u"</td>";
    text += u"</tr>";
    row_on = !row_on;
  }
  return text;
}

Text CUserZBInfo::GetZBHTML(TextView sDsn) {
  Text props(sDsn);
  Err().Clear();
  try {
    const Ref<Object> rights = com::CreateObject(u"Pelmar.PelmarInfo");
    std::vector<Variant> args{Variant(props), Variant(std::int16_t{137}), Variant(std::int16_t{1}),
                              Variant(std::int16_t{8192})};
    const Variant answer = CallMember(rights, u"HaveVoke", args);
    // The property string goes by reference: what the rights component leaves in it is used.
    props = ToText(args[0]);
    if (!Grants(answer)) return Text(kEmptyRow);
    complus::GetObjectContext()->SetComplete();
    context_.OpenContext(props);
    Ref<ado::Recordset> records;
    OpenIndicatorRecords(records);
    return GetZBHTML_2(records);
  } catch (...) {
    HandledError handled;
    if (Err().number() != kNoIndicators) return Text(kEmptyRow);
    return u"<tr><td>" + EscapeHtml(Err().description()) + u"</td></tr>";
  }
}

void CUserZBInfo::OpenIndicatorRecords(Ref<ado::Recordset>& records) {
  const TextView statement =
      u"Select FZBName,FZBValue,FZBDescription from t_qy_ZB where FZBName!='' and "
      u"FAcctNum1!='科目1' and FAcctNum2!='科目2'";
  records = New<ado::Recordset>();
  OpenRecords(context_, records, statement);
}

Text CUserZBInfo::GetZBHTML_2(const Ref<ado::Recordset>& records) {
  if (records->RecordCount() <= 0) {
    Raise(kNoIndicators, u"GetZBHTML_2",
          globals::TranslateText(u"没有指标.请使用指标重算功能.", context_.RequestLanguage()));
  }
  Text text;
  // Classes alternate by record, skipped records included.
  for (std::int32_t position = 0; !records->eof(); ++position) {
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

}  // namespace kalvune
