/*
 * Lists the component's class declarations, keeps one shared live-object counter, and registers
 * the classes.
 */
#include "shell/component_classes.h"

#include "shell/user_zb_info.h"
#include "shell/zb.h"
#include "shell/zb_result.h"

namespace kalvune {

std::vector<const com::ClassDescription*> ComponentClasses() {
  return {&CUserZBInfo::Declaration(), &CZB::Declaration(), &CZBResult::Declaration()};
}

com::ObjectCounter& ComponentObjects() {
  // Created on first use and shared by every caller.
  static com::ObjectCounter objects;
  return objects;
}

void RegisterComponentClasses() { com::RegisterBuiltInClasses(ComponentClasses()); }

}  // namespace kalvune
