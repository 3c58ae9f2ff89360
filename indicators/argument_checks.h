// The argument checks of the public methods. Each returns true when its value passes and raises
// an interface-defined error (source "Server") when it does not; callers ignore the result.
#pragma once

#include <cstdint>

#include "platform/automation/text.h"

namespace kalvune {

namespace check_error {
inline constexpr std::int32_t kConnectStringIsNull = static_cast<std::int32_t>(0x80040000u + 1001);
// Shared by the user id and the user report class id.
inline constexpr std::int32_t kIdOutOfRange = static_cast<std::int32_t>(0x80040000u + 1002);
inline constexpr std::int32_t kClassNameIsNull = static_cast<std::int32_t>(0x80040000u + 1003);
inline constexpr std::int32_t kReportNameIsNull = static_cast<std::int32_t>(0x80040000u + 1013);
}  // namespace check_error

// A blank text (nothing left after removing leading and trailing U+0020) fails.
bool CheckConnectString(TextView value);       // "Connect String is Null!"
bool CheckUserID(std::int32_t value);          // below 0: "UserID < 0"
bool CheckClassName(TextView value);           // "Class Name is Null!"
bool CheckUserRptClassID(std::int32_t value);  // 0 or below: "UserRptClassID <= 0"
bool CheckReportName(TextView value);          // "Report Name is Null!"

}  // namespace kalvune
