// The component's creatable classes, by ProgID and class id, for the module's entry points and
// for hosts and tests that link the component directly.
#pragma once

#include "platform/automation/text.h"

namespace kalvune {

inline constexpr TextView kUserZBInfoProgId = u"Kalvune.CUserZBInfo";
inline constexpr TextView kUserZBInfoClassId = u"{FC5FE753-0999-411E-A185-EA3ADE484FA0}";
inline constexpr TextView kZBResultProgId = u"Kalvune.CZBResult";
inline constexpr TextView kZBResultClassId = u"{4BA0F6B6-06DE-4720-8DBA-03875FE233DF}";

// Registers CUserZBInfo and CZBResult in this process's class registry (threading model
// "Apartment"), replacing whatever stood under their ProgIDs. CZB stays uncreatable.
void RegisterComponentClasses();

}  // namespace kalvune
