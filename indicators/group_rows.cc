/*
 * Renders a user's groups as HTML rows. ListUserGroups builds the context and reads the groups.
 * Each group is then evaluated through EvaluateIndicator and written as a row, with the row class
 * alternating. A failure of the list itself becomes the escaped error description.
 */
#include "indicators/group_rows.h"

#include "indicators/evaluation.h"
#include "indicators/html_escape.h"
#include "indicators/user_groups.h"
#include "platform/complus/error_handler.h"

namespace kalvune {

namespace {

// The text of a value joined into a row: a null contributes nothing.
Text JoinedText(const Variant& value) { return value.IsNull() ? Text() : ToText(value); }

Text GroupRows(RequestContext& context, TextView props, const std::vector<IndicatorGroup>& groups) {
  Text text;
  bool row_on = false;
  for (const IndicatorGroup& group : groups) {
    // Every second row (the second, the fourth, and so on) gets class trRowOn.
    text += row_on ? u"<tr class=trRowOn" : u"<tr";
    text += u" FID=";
    // Id and style are written as plain decimals, so they need no escaping.
    text += DecimalText(group.id);
    text += u" FDescription=\"";
    text += EscapeHtml(group.description);
    text += u"\" FStyle=";
    text += DecimalText(group.style);
    text += u">";
    text += u"<td>";
    text += EscapeHtml(group.name);
    text += u"</td>";
    text += u"<td>";
    text += EscapeHtml(
        JoinedText(EvaluateIndicator(context, props, group.id, CompletionPoint::kBeforeContext)));
    text += u"</td>";
    text += u"</tr>";
    row_on = !row_on;
  }
  return text;
}

}  // namespace

Variant RenderUserGroupRows(RequestContext& context, TextView props, std::int32_t user_id) {
  return WithErrorHandler(
      [&] { return Variant(GroupRows(context, props, ListUserGroups(context, props, user_id))); },
      [] { return Variant(EscapeHtml(Err().description())); });
}

}  // namespace kalvune
