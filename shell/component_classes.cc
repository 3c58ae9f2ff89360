#include "shell/component_classes.h"

#include "platform/com/class_registry.h"
#include "shell/user_zb_info.h"
#include "shell/zb_result.h"

namespace kalvune {

void RegisterComponentClasses() {
  com::RegisterBuiltInClass<CUserZBInfo>(kUserZBInfoProgId, kUserZBInfoClassId);
  com::RegisterBuiltInClass<CZBResult>(kZBResultProgId, kZBResultClassId);
}

}  // namespace kalvune
