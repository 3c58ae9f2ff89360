// Runs one call the way the component host does: on the calling thread it sets an object
// context, creates the object by ProgID through the class registry, calls the method late-bound
// and releases the object, all before it returns. The result belongs to the caller, who reads it
// on the same thread.
#pragma once

#include <vector>

#include "host/type_catalog.h"

namespace kalvune::host {

// Calls `method` with `args` (already converted to the declared types). Errors of the creation or
// of the call pass through unchanged.
Variant RunCall(const MethodSignature& method, std::vector<Variant> args);

}  // namespace kalvune::host
