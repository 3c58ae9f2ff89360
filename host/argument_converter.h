// Turns the arguments of a call, as text from the command line or as JSON values from an HTTP
// request, into the types that the method declares, by the automation rules: "5" becomes the
// 32-bit integer 5, "abc" for an integer raises 13 (type mismatch), 3e10 raises 6 (overflow).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "host/type_catalog.h"

namespace kalvune::host {

// The value converted to `type` (kVariant leaves it as it is). Raises the conversion's error;
// an object never converts and raises 13.
Variant CoerceToType(const Variant& value, VarType type);

// Each text converted to its parameter's type. Raises 450 when the number of arguments differs
// from the number of parameters, and a conversion error naming the argument when one fails.
std::vector<Variant> ConvertTextArguments(const MethodSignature& method,
                                          const std::vector<std::string>& args);

// Each JSON value (a string, a number, a boolean or null) converted to its parameter's type.
// `args` must be an array. Raises as ConvertTextArguments does; an array or an object in place
// of an argument raises 13.
std::vector<Variant> ConvertJsonArguments(const MethodSignature& method,
                                          const nlohmann::json& args);

}  // namespace kalvune::host
