// The largest result that a client-side cursor may hold.
//
// A client-side cursor reads every row of its statement at open (cursor.h). A statement that
// returns more than the process can hold would otherwise end the process; past the ceiling the
// open fails instead, with error 7 (out of memory) and a description that names the ceiling.
#pragma once

#include <cstdint>

namespace kalvune::ado {

// Sets the ceiling in bytes of packed rows; Configure (options.h) hands it
// Options::result_ceiling, sanitized.
void SetResultCeiling(std::int64_t bytes);
std::int64_t ResultCeiling();

}  // namespace kalvune::ado
