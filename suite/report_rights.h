// "Pelmar.PelmarInfo": the suite's report-rights component.
//
//   rights = CreateObject("Pelmar.PelmarInfo")
//   granted = rights.HaveVoke(props, 137, 1, 8192)
//
// Rights live in t_UserAccess(FUserID, FObjectType, FObjectID, FAccessMask) of the database that
// the property string's "ConnectString" names. A user holds a right on an object when a row for
// that user, object type and object id has every bit of the right set in FAccessMask. The user is
// the property string's "UserID". Everything is read with bound parameters.
#pragma once

#include <cstdint>

#include "platform/automation/dispatch.h"

namespace kalvune::suite {

class ReportRights : public Object {
 public:
  // True when the user of `props` holds `right` on the object. False when the property string
  // names no user (or no whole number as "UserID") or no database, and when no row grants it.
  // A database failure passes on the provider's error.
  bool HaveVoke(TextView props, std::int32_t object_type, std::int32_t object_id,
                std::int32_t right);

  // Late-bound members: HaveVoke(props, objectType, objectId, right); props is left unchanged.
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"PelmarInfo"; }
};

// Registers the rights component under "Pelmar.PelmarInfo" in the process's class registry.
void RegisterReportRights();

}  // namespace kalvune::suite
