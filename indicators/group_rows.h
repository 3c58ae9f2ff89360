// The HTML table rows of a user's indicator groups, GetUserZBHTML: one row per group of
// ListUserGroups, with the group's value from EvaluateIndicator. Every text that comes from the
// database, the calculator or a message is escaped (html_escape.h).
#pragma once

#include <cstdint>

#include "context/request_context.h"

namespace kalvune {

// The rows, joined into one text. Never raises: a failure of the group list answers the error's
// description (HTML-escaped). Each evaluation rebuilds `context`, as GetZBResult does.
Variant RenderUserGroupRows(RequestContext& context, TextView props, std::int32_t user_id);

}  // namespace kalvune
