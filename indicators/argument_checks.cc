/*
 * Checks call arguments, raising an automation error with the source "Server" and a fixed message
 * when a value is blank or out of range.
 */
#include "indicators/argument_checks.h"

#include "platform/automation/error.h"

namespace kalvune {

namespace {

bool Pass(bool fails, std::int32_t number, const char16_t* description) {
  if (fails) Raise(number, u"Server", description);
  // Never returns false: a failing check raises instead, so the result is true whenever the call
  // returns.
  return true;
}

}  // namespace

bool CheckConnectString(TextView value) {
  return Pass(IsBlank(value), check_error::kConnectStringIsNull, u"Connect String is Null!");
}

bool CheckUserID(std::int32_t value) {
  return Pass(value < 0, check_error::kIdOutOfRange, u"UserID < 0");
}

bool CheckClassName(TextView value) {
  return Pass(IsBlank(value), check_error::kClassNameIsNull, u"Class Name is Null!");
}

bool CheckUserRptClassID(std::int32_t value) {
  // Unlike UserID, zero is refused here, so the ID must be 1 or more.
  return Pass(value <= 0, check_error::kIdOutOfRange, u"UserRptClassID <= 0");
}

bool CheckReportName(TextView value) {
  return Pass(IsBlank(value), check_error::kReportNameIsNull, u"Report Name is Null!");
}

}  // namespace kalvune
