// Runs one call the way the component host does, and answers what the call came to: its value,
// and the failure that the method handled itself, if it did.
//
// On the calling thread it sets an object context, opens a snapshot scope, creates the object by
// ProgID through the class registry, calls the method late-bound and releases the object, all
// before it returns. The result belongs to the caller, who reads it on the same thread. The
// command line and the HTTP API both call through here.
#pragma once

#include <optional>
#include <vector>

#include "host/type_catalog.h"
#include "platform/automation/error.h"

namespace kalvune::host {

struct CallOutcome {
  Variant value;
  // The last failure that a procedure of the call handled itself and answered past (its error
  // handler noted it in the call's object context): the value then stands for that failure.
  std::optional<AutomationError> handled;
};

// Calls `method` with `args` (already converted to the declared types). Errors of the creation or
// of the call pass through unchanged.
CallOutcome RunCall(const MethodSignature& method, std::vector<Variant> args);

}  // namespace kalvune::host
