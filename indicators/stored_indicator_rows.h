// The HTML table rows of the stored indicators of t_qy_ZB, GetZBHTML: shown only once the
// report-rights component ("Pelmar.PelmarInfo") has granted the user of the property string
// access. Every text that comes from the database or a message is escaped (html_escape.h).
#pragma once

#include "context/request_context.h"

namespace kalvune {

// The rows, joined into one text. Never raises: a refusal or a failure gives the empty row
// "<tr><td>&nbsp;</td></tr>", no indicator the row of the translated
// "没有指标.请使用指标重算功能.". Builds `context` from the property string that the rights
// component leaves.
Text RenderStoredIndicatorRows(RequestContext& context, TextView props);

}  // namespace kalvune
