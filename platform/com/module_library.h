// A module loaded into this process, and the host-side helpers that register a module by path.
//
// A module, once loaded, stays loaded until the process ends: objects, factories and values in
// the shared property store may point into its code long after the call that loaded it, and
// unloading a library whose code is still referenced is a crash that no test reliably catches.
// DllCanUnloadNow is therefore only reported (CanUnloadNow), never acted on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/class_registry.h"
#include "platform/com/module_entry_points.h"

namespace kalvune::com {

class ModuleLibrary {
 public:
  // The module at path, loaded on first use (dlopen with RTLD_NOW) and kept for the process's
  // lifetime; the same object for the same path. Raises 429 when the library cannot be loaded
  // or lacks one of the four entry points.
  static ModuleLibrary& Load(const std::string& path);

  const std::string& path() const { return path_; }

  // The module's class factory for class_id; raises 429 when the module serves no such class.
  Ref<ClassFactory> GetClassObject(TextView class_id) const;

  // True when the module reports that no object of it and no factory lock is alive.
  bool CanUnloadNow() const;

  // Calls DllRegisterServer / DllUnregisterServer; a failure code raises an error carrying it.
  void RegisterServer() const;
  void UnregisterServer() const;

 private:
  ModuleLibrary(std::string path, void* handle);

  std::string path_;
  RegisterServerFunction register_server_;
  RegisterServerFunction unregister_server_;
  GetClassObjectFunction get_class_object_;
  CanUnloadNowFunction can_unload_now_;
};

// What `kalvune register MODULE` and `kalvune unregister MODULE` do: load the module and call its
// DllRegisterServer or DllUnregisterServer, which write to the registry file.
void RegisterModule(const std::string& path);
void UnregisterModule(const std::string& path);

}  // namespace kalvune::com
