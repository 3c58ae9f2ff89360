/*
 * Supplies the snapshot's BEGIN and SET TRANSACTION texts, both built from one shared mode string,
 * and sorts a failed statement's SQLSTATE.
 */
#include "platform/ado/postgres_snapshot_policy.h"

namespace kalvune::ado {

namespace {

constexpr std::string_view kModes = "ISOLATION LEVEL REPEATABLE READ READ ONLY";
constexpr std::string_view kReadOnlyTransaction = "25006";
constexpr std::string_view kPlanChanged = "0A000";

}  // namespace

const std::string& PostgresBeginSnapshot() {
  // Built on the first call and returned by reference, so every caller shares one string for the
  // program's lifetime.
  static const std::string statement = "BEGIN " + std::string(kModes);
  return statement;
}

const std::string& PostgresSetSnapshotModes() {
  static const std::string statement = "SET TRANSACTION " + std::string(kModes);
  return statement;
}

bool PostgresRetryOutsideSnapshot(std::string_view sqlstate) {
  return sqlstate == kReadOnlyTransaction || PostgresPlanChanged(sqlstate);
}

bool PostgresPlanChanged(std::string_view sqlstate) { return sqlstate == kPlanChanged; }

}  // namespace kalvune::ado
