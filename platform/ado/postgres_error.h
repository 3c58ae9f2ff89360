// The descriptions of the native PostgreSQL provider's failures, in the form in which psqlODBC
// gives them to the ODBC provider, so that a caller reads the same text from either:
//
//   ERROR: relation "t_missing" does not exist;
//   Error while preparing parameters
//
// the server's severity and primary message, "\nDETAIL: " and the detail when there is one, then
// ";\n" and what the driver was doing: preparing a statement that the ODBC provider prepares
// (its first word SELECT, INSERT, UPDATE or DELETE), or running one.
#pragma once

#include <libpq-fe.h>

#include "platform/automation/text.h"

namespace kalvune::ado {

enum class PostgresStage { kPreparing, kExecuting };

// The description of a failed command's result. Without the server's fields (the link failed),
// libpq's message for the connection stands in their place.
Text FailureDescription(const PGresult* result, PGconn* connection, PostgresStage stage);

// The SQLSTATE of a failed command's result; empty when the server gave none.
const char* FailureState(const PGresult* result);

// The stage in which the ODBC provider would have met a failure of preparing `sql`: it prepares
// only statements that start with these words, and runs the others directly.
PostgresStage PreparingStage(TextView sql);

}  // namespace kalvune::ado
