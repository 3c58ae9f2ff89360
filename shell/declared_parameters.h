// The parameter kinds that the public classes' declarations share.
#pragma once

#include "platform/com/type_library.h"

namespace kalvune {

// sDsn: the connection-property string that every method working on the database takes.
inline com::Parameter PropertyStringParameter() {
  return {u"sDsn", VarType::kText, com::ParameterRole::kPropertyString};
}

inline com::Parameter Int32Parameter(Text name) { return {std::move(name), VarType::kInt32}; }

}  // namespace kalvune
