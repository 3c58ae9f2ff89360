// The module Kalvune: a shared library that serves CUserZBInfo and CZBResult through the four
// server entry points. CZB has no entry in the table, so no caller can create it. Loading the
// module does no work of the component's own.
#include <cstdint>

#include "platform/com/module_server.h"
#include "shell/component_classes.h"
#include "shell/user_zb_info.h"
#include "shell/zb_result.h"

namespace {

using kalvune::com::ModuleServer;

ModuleServer server({
    {kalvune::Text(kalvune::kUserZBInfoProgId), kalvune::Text(kalvune::kUserZBInfoClassId),
     &ModuleServer::Create<kalvune::CUserZBInfo>},
    {kalvune::Text(kalvune::kZBResultProgId), kalvune::Text(kalvune::kZBResultClassId),
     &ModuleServer::Create<kalvune::CZBResult>},
});

}  // namespace

extern "C" std::int32_t DllRegisterServer() { return server.RegisterServer(); }
extern "C" std::int32_t DllUnregisterServer() { return server.UnregisterServer(); }
extern "C" std::int32_t DllGetClassObject(const char16_t* class_id,
                                          kalvune::com::ClassFactory** factory) {
  return server.GetClassObject(class_id, factory);
}
extern "C" std::int32_t DllCanUnloadNow() { return server.CanUnloadNow(); }
