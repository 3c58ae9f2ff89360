// The type library Kalvune 1.0: the interfaces _CUserZBInfo, _CZB and _CZBResult with their
// members in table order, and the classes CUserZBInfo, CZB and CZBResult.
#pragma once

#include "platform/com/type_library.h"

namespace kalvune {

const com::TypeLibrary& KalvuneTypeLibrary();

}  // namespace kalvune
