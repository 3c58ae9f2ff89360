// The error information that travels beside a failure code across a module's entry points.
//
// An entry point returns only a code; the error that caused it (number, source, description) is
// left here for the calling thread, as COM leaves it with SetErrorInfo, and the caller takes it to
// raise a meaningful error of its own. Both sides share this library, so they share the slot.
#pragma once

#include <optional>

#include "platform/automation/error.h"

namespace kalvune::com {

// Leaves error for the calling thread, replacing what was left before.
void SetErrorInfo(const AutomationError& error);

// The error left for the calling thread, if any, and clears it.
std::optional<AutomationError> TakeErrorInfo();

}  // namespace kalvune::com
