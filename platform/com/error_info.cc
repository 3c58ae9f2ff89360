/*
 * Holds one error per thread: SetErrorInfo overwrites it, and TakeErrorInfo hands it back and
 * empties the slot.
 */
#include "platform/com/error_info.h"

#include <utility>

namespace kalvune::com {
namespace {
thread_local std::optional<AutomationError> error_info;
}  // namespace

void SetErrorInfo(const AutomationError& error) { error_info = error; }

std::optional<AutomationError> TakeErrorInfo() { return std::exchange(error_info, std::nullopt); }

}  // namespace kalvune::com
