// The module Kalvune: a shared library that serves CUserZBInfo and CZBResult through the four
// server entry points, and registers the type library Kalvune 1.0 with them. CZB has no entry in
// the class table, so no caller can create it, but its records count as live objects of the
// module. Loading the module does no work of the component's own.
#include "platform/com/module_server.h"
#include "shell/component_classes.h"
#include "shell/type_library.h"

namespace {

kalvune::com::ModuleServer server(kalvune::KalvuneTypeLibrary(), kalvune::ComponentClasses(),
                                  kalvune::ComponentObjects());

}  // namespace

KALVUNE_MODULE_ENTRY_POINTS(server)
