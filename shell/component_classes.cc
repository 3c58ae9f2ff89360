#include "shell/component_classes.h"

#include "platform/com/class_registry.h"
#include "shell/user_zb_info.h"
#include "shell/zb_result.h"

namespace kalvune {

namespace {

template <class T>
void RegisterClass(TextView prog_id, TextView class_id) {
  com::ClassRegistry::Instance().Register(
      com::ClassInfo{Text(prog_id), Text(class_id), u"Apartment", {}},
      com::MakeClassFactory([]() -> Ref<Object> { return New<T>(); }));
}

}  // namespace

void RegisterComponentClasses() {
  RegisterClass<CUserZBInfo>(kUserZBInfoProgId, kUserZBInfoClassId);
  RegisterClass<CZBResult>(kZBResultProgId, kZBResultClassId);
}

}  // namespace kalvune
