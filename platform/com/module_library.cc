#include "platform/com/module_library.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/automation/error.h"
#include "platform/com/error_info.h"

namespace kalvune::com {
namespace {

constexpr char16_t kSource[] = u"Kalvune";

[[noreturn]] void RaiseCannotLoad(const std::string& path, const std::string& reason) {
  Raise(error::kCannotCreateObject, kSource,
        FromUtf8("Cannot create object: module " + path + " cannot be loaded: " + reason));
}

template <class Function>
Function EntryPoint(void* handle, const std::string& path, const char* symbol) {
  void* address = ::dlsym(handle, symbol);
  if (!address) RaiseCannotLoad(path, std::string("it does not export ") + symbol);
  return reinterpret_cast<Function>(address);
}

// One path may be spelled many ways; the module is loaded once per file. Only an existing file is
// loaded: a bare name handed to dlopen would be searched for along the library path instead.
std::string CanonicalPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) RaiseCannotLoad(path, std::strerror(errno));
  return resolved.get();
}

std::string HexCode(std::int32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<std::uint32_t>(code));
  return buffer;
}

// Calls a registration entry point; a failure raises the error that the module left behind, or
// one carrying the bare code when it left none.
void CallRegistration(RegisterServerFunction entry_point, const std::string& path,
                      const char* name) {
  TakeErrorInfo();  // nothing stale may pass for this call's error
  const std::int32_t code = entry_point();
  if (code == result::kOk) return;
  if (std::optional<AutomationError> error = TakeErrorInfo()) throw *error;
  Raise(code, kSource,
        FromUtf8(std::string(name) + " of " + path + " failed with " + HexCode(code)));
}

}  // namespace

ModuleLibrary& ModuleLibrary::Load(const std::string& path) {
  // Leaked on purpose: modules stay loaded until the process ends (see the header).
  static auto* const mutex = new std::mutex;
  static auto* const modules = new std::map<std::string, std::unique_ptr<ModuleLibrary>>;
  const std::string canonical = CanonicalPath(path);
  std::lock_guard lock(*mutex);
  auto it = modules->find(canonical);
  if (it != modules->end()) return *it->second;
  void* handle = ::dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) RaiseCannotLoad(canonical, ::dlerror());
  std::unique_ptr<ModuleLibrary> module;
  try {
    module.reset(new ModuleLibrary(canonical, handle));
  } catch (...) {
    ::dlclose(handle);  // nothing of it can be in use yet
    throw;
  }
  return *modules->emplace(canonical, std::move(module)).first->second;
}

ModuleLibrary::ModuleLibrary(std::string path, void* handle)
    : path_(std::move(path)),
      register_server_(EntryPoint<RegisterServerFunction>(handle, path_, kRegisterServerSymbol)),
      unregister_server_(
          EntryPoint<RegisterServerFunction>(handle, path_, kUnregisterServerSymbol)),
      get_class_object_(EntryPoint<GetClassObjectFunction>(handle, path_, kGetClassObjectSymbol)),
      can_unload_now_(EntryPoint<CanUnloadNowFunction>(handle, path_, kCanUnloadNowSymbol)) {}

Ref<ClassFactory> ModuleLibrary::GetClassObject(TextView class_id) const {
  Text id(class_id);
  ClassFactory* raw = nullptr;
  TakeErrorInfo();
  const std::int32_t code = get_class_object_(id.c_str(), &raw);
  if (code != result::kOk || !raw) {
    Text reason = FromUtf8(" (" + HexCode(code) + ")");
    if (std::optional<AutomationError> error = TakeErrorInfo()) {
      reason += u": " + error->description();
    }
    Raise(error::kCannotCreateObject, kSource,
          u"Cannot create object: module " + FromUtf8(path_) + u" gives no factory for class " +
              id + reason);
  }
  // The entry point handed over one reference; the Ref takes its own, so drop the handed one.
  Ref<ClassFactory> factory(raw);
  raw->Release();
  return factory;
}

bool ModuleLibrary::CanUnloadNow() const { return can_unload_now_() == result::kOk; }

void ModuleLibrary::RegisterServer() const {
  CallRegistration(register_server_, path_, kRegisterServerSymbol);
}

void ModuleLibrary::UnregisterServer() const {
  CallRegistration(unregister_server_, path_, kUnregisterServerSymbol);
}

void RegisterModule(const std::string& path) { ModuleLibrary::Load(path).RegisterServer(); }

void UnregisterModule(const std::string& path) { ModuleLibrary::Load(path).UnregisterServer(); }

}  // namespace kalvune::com
