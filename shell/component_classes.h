// The component's public classes, each declared once (com::ClassDeclaration): the type library,
// the member tables, the module's class table and the in-process registration come from these
// declarations.
#pragma once

#include <vector>

#include "platform/automation/text.h"
#include "platform/com/class_declaration.h"
#include "platform/com/object_counter.h"

namespace kalvune {

inline constexpr TextView kUserZBInfoProgId = u"Kalvune.CUserZBInfo";
inline constexpr TextView kUserZBInfoClassId = u"{FC5FE753-0999-411E-A185-EA3ADE484FA0}";
inline constexpr TextView kZBResultProgId = u"Kalvune.CZBResult";
inline constexpr TextView kZBResultClassId = u"{4BA0F6B6-06DE-4720-8DBA-03875FE233DF}";

// CUserZBInfo, CZB and CZBResult, in the order of the type library. CZB has no ProgID: only the
// component creates records.
std::vector<const com::ClassDescription*> ComponentClasses();

// Every live object of the component's public classes, however it was made: each holds a token.
com::ObjectCounter& ComponentObjects();

// Registers CUserZBInfo and CZBResult in this process's class registry (threading model
// "Apartment"), replacing whatever stood under their ProgIDs. CZB stays uncreatable.
void RegisterComponentClasses();

}  // namespace kalvune
