#include "platform/com/module_server.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <memory>

#include "platform/automation/error.h"
#include "platform/com/error_info.h"
#include "platform/com/registry_file.h"
#include "platform/com/type_library_file.h"

namespace kalvune::com {
namespace {

// The factory of one class of the module; it counts as a live object of the module while it is
// held, since creating through it runs the module's code.
class ModuleClassFactory final : public ClassFactory {
 public:
  ModuleClassFactory(ModuleServer& server, const ClassDescription& module_class)
      : live_(server.objects()), server_(server), class_(module_class) {}

  Ref<Object> CreateInstance() override { return class_.Create(); }
  void LockServer(bool lock) override { server_.LockServer(lock); }
  Text TypeName() const override { return u"ClassFactory"; }

 private:
  ObjectCounter::Token live_;
  ModuleServer& server_;
  const ClassDescription& class_;
};

// Runs an entry point's work, turning any error into the failure code `failure` and leaving the
// error's details for the caller (SetErrorInfo).
template <class Work>
std::int32_t GuardEntryPoint(std::int32_t failure, Work&& work) noexcept {
  try {
    work();
    return result::kOk;
  } catch (...) {
    try {
      SetErrorInfo(CaughtError());
    } catch (...) {
      // Out of memory while keeping the details: the code alone must do.
    }
    return failure;
  }
}

}  // namespace

ModuleServer::ModuleServer(const TypeLibrary& library,
                           const std::vector<const ClassDescription*>& declared,
                           ObjectCounter& objects)
    : library_(library), objects_(objects) {
  for (const ClassDescription* description : declared) {
    if (description->creatable()) classes_.push_back(description);
  }
}

std::int32_t ModuleServer::RegisterServer() noexcept {
  return GuardEntryPoint(result::kRegistrationFailed, [&] {
    RegistryFile registry;
    registry.Add(ClassInfos());
    RegisterTypeLibrary(registry, library_);
  });
}

std::int32_t ModuleServer::UnregisterServer() noexcept {
  return GuardEntryPoint(result::kRegistrationFailed, [&] {
    RegistryFile registry;
    registry.Remove(ClassInfos());
    UnregisterTypeLibrary(registry, library_.name);
  });
}

std::int32_t ModuleServer::GetClassObject(const char16_t* class_id,
                                          ClassFactory** factory) noexcept {
  if (!factory) return result::kNullPointer;
  *factory = nullptr;
  if (!class_id) return result::kNullPointer;
  for (const ClassDescription* module_class : classes_) {
    if (!EqualsIgnoreCase(module_class->class_id(), class_id)) continue;
    return GuardEntryPoint(result::kFail, [&] {
      // One reference goes to the caller, who releases it.
      auto* created = new ModuleClassFactory(*this, *module_class);
      created->AddRef();
      *factory = created;
    });
  }
  return result::kClassNotAvailable;
}

std::int32_t ModuleServer::CanUnloadNow() const noexcept {
  return objects_.live() == 0 && locks_.load() == 0 ? result::kOk : result::kFalse;
}

void ModuleServer::LockServer(bool lock) {
  if (lock) {
    locks_.fetch_add(1);
  } else {
    locks_.fetch_sub(1);
  }
}

std::string ModuleServer::ModulePath() const {
  Dl_info info{};
  if (::dladdr(static_cast<const void*>(this), &info) == 0 || !info.dli_fname) {
    Raise(error::kAutomationError, u"Kalvune",
          u"the module's own file cannot be found: the module server is not a static object "
          u"of a shared library");
  }
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(info.dli_fname, nullptr), &::free);
  return resolved ? std::string(resolved.get()) : std::string(info.dli_fname);
}

std::vector<ClassInfo> ModuleServer::ClassInfos() const {
  const std::string path = ModulePath();
  std::vector<ClassInfo> infos;
  for (const ClassDescription* module_class : classes_) {
    infos.push_back(
        ClassInfo{module_class->prog_id(), module_class->class_id(), u"Apartment", path});
  }
  return infos;
}

}  // namespace kalvune::com
