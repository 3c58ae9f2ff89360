// Errors that the data access objects raise themselves, with ADO's descriptions.
#pragma once

#include <cstdint>

#include "platform/automation/text.h"

namespace kalvune::ado {

// Raises `number` (one of ado::error or error::kNoCurrentRecord) with source "ADODB.<object>".
[[noreturn]] void RaiseAdoError(std::int32_t number, TextView object);

}  // namespace kalvune::ado
