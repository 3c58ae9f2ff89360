// "Oskrun.SecurityInfo": the suite's security service, as the component reaches it by late
// binding.
//
//   security = CreateInstance("Oskrun.SecurityInfo")
//   id = security.GetCurrentUserID(props)      ' the property string's "UserID"
//   admin = security.IsAdministrator(props)    ' True or False
//
// IsAdministrator answers from the database that the property string's "ConnectString" names:
// the FAdministrator flag of the row of t_User(FUserID, FName, FAdministrator) whose FUserID is
// the property string's "UserID", read with a bound parameter. Only a flag that is true makes an
// administrator: a user without a row, or with a NULL flag, is none. No other property of the
// string plays a part, so a caller cannot claim the right by writing it into the string.
//
// A "UserID" that is missing raises 5, one that is no 32-bit number the conversion's 13 or 6;
// a missing "ConnectString" raises 5; the database's errors pass through unchanged.
#pragma once

#include <cstdint>

#include "platform/automation/dispatch.h"

namespace kalvune::suite {

class SecurityInfo : public Object {
 public:
  std::int32_t GetCurrentUserID(TextView props);
  bool IsAdministrator(TextView props);

  // Late-bound members: GetCurrentUserID(props), IsAdministrator(props).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"SecurityInfo"; }
};

// Registers the security service under "Oskrun.SecurityInfo" in the process's class registry.
void RegisterSecurityInfo();

}  // namespace kalvune::suite
