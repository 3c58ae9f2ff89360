// The longest any statement may run.
//
// A command's CommandTimeout of 0 means "no limit" to ADO, and the component sets 0, so one lock
// that is never released would hold a call for ever. The providers therefore end such a statement
// at the process's ceiling instead (Options::statement_ceiling): SQLite's busy wait and its
// progress handler, PostgreSQL's statement_timeout, the ODBC query timeout. The statement then
// fails with a provider error that names the ceiling, and its session is reset or dropped.
// A CommandTimeout above 0 is kept as it is.
#pragma once

#include <chrono>
#include <cstdint>

namespace kalvune::ado {

// Sets the ceiling; Configure (options.h) hands it Options::statement_ceiling, sanitized.
void SetStatementCeiling(std::chrono::milliseconds ceiling);
std::chrono::milliseconds StatementCeiling();

// The limit a statement runs under: its command's timeout, or the ceiling when that is 0.
std::chrono::milliseconds StatementLimit(std::int32_t timeout_seconds);

}  // namespace kalvune::ado
