/*
 * Builds psqlODBC-shaped failure text. With both severity and primary message it gives "SEVERITY:
 * primary" plus any detail. With only a primary message it gives that message, and with neither it
 * gives libpq's connection message, or a fixed text when there is no connection. A stage suffix is
 * always appended.
 */
#include "platform/ado/postgres_error.h"

#include <string>

#include "platform/ado/odbc_provider.h"

namespace kalvune::ado {

Text FailureDescription(const PGresult* result, PGconn* connection, PostgresStage stage) {
  const char* severity = result ? PQresultErrorField(result, PG_DIAG_SEVERITY) : nullptr;
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message;
  if (severity && primary) {
    message = std::string(severity) + ": " + primary;
    if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
      message += std::string("\nDETAIL: ") + detail;
    }
  } else if (primary) {
    message = primary;
  } else {
    message = connection ? PQerrorMessage(connection) : "no error information";
  }
  message += stage == PostgresStage::kPreparing ? ";\nError while preparing parameters"
                                                : ";\nError while executing the query";
  return FromUtf8(message);
}

const char* FailureState(const PGresult* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // Never null, so a caller can build a string from the answer directly.
  return state ? state : "";
}

PostgresStage PreparingStage(TextView sql) {
  return OdbcPrepares(sql) ? PostgresStage::kPreparing : PostgresStage::kExecuting;
}

}  // namespace kalvune::ado
