// Test helpers shared by the data access tests: the two backends every behaviour runs on.
#pragma once

#include <functional>
#include <optional>

#include "platform/automation/error.h"
#include "tests/support/backend_test.h"

namespace kalvune::ado {

// The data access tests name the shared backend fixture as their own.
using testing::Backend;
using testing::BackendName;
using testing::BackendTest;

// The error that `action` raises, or none.
inline std::optional<AutomationError> ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AutomationError& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace kalvune::ado
