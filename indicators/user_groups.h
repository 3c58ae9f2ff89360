// The indicator groups of a user: the report groups of style 4 or 5 that t_qy_UserRptGroup gives
// to the user, as GetUserZB lists them.
#pragma once

#include <cstdint>
#include <vector>

#include "context/request_context.h"

namespace kalvune {

// One row of t_qy_RptGroup, with a null description or formula read as the empty text.
struct IndicatorGroup {
  std::int32_t id = 0;     // FRptGroupID
  Text name;               // FRptGroupName
  Text description;        // Fdescription
  std::int32_t style = 0;  // FRptStyle
  Text formula;            // FFormular
};

// Checks the property string `props` and user_id (argument_checks.h), builds a new request
// context from props, and reads the user's groups in the order the database returns them.
// Raises every failure.
std::vector<IndicatorGroup> ListUserGroups(RequestContext& context, TextView props,
                                           std::int32_t user_id);

}  // namespace kalvune
