// The module Kalvune: a shared library that serves CUserZBInfo and CZBResult through the four
// server entry points. CZB has no entry in the table, so no caller can create it. Loading the
// module does no work of the component's own.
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

KALVUNE_MODULE_ENTRY_POINTS(server)
