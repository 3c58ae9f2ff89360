/*
 * Keeps a process-wide map, guarded by a shared mutex, from ProgID to class information and
 * factory, and creates objects by ProgID. Create uses the map first. For a ProgID not found there,
 * it reads the registry file, loads the class's module and asks it for the class object. Exchange
 * replaces an entry and hands back the old one. ScopedClassRegistration holds that old entry so
 * its destructor can restore it, or remove the entry if there was none.
 */
#include "platform/com/class_registry.h"

#include "platform/automation/error.h"
#include "platform/com/module_library.h"
#include "platform/com/registry_file.h"

namespace kalvune::com {
namespace {

constexpr char16_t kSource[] = u"Kalvune";

// Every creation failure becomes kCannotCreateObject, with the ProgID and the reason in the
// description.
[[noreturn]] void RaiseCannotCreate(TextView prog_id, TextView reason) {
  Raise(error::kCannotCreateObject, kSource,
        u"Cannot create object " + Text(prog_id) + u": " + Text(reason));
}

class FunctionClassFactory final : public ClassFactory {
 public:
  explicit FunctionClassFactory(std::function<Ref<Object>()> create) : create_(std::move(create)) {}

  Ref<Object> CreateInstance() override { return create_(); }
  // Classes registered in process live in libraries that are never unloaded.
  void LockServer(bool) override {}
  Text TypeName() const override { return u"ClassFactory"; }

 private:
  std::function<Ref<Object>()> create_;
};

// The factory of a class recorded in the registry file, from its module.
Ref<ClassFactory> FactoryFromRegistryFile(TextView prog_id) {
  std::optional<ClassInfo> info;
  try {
    info = RegistryFile().Find(prog_id);
  } catch (const AutomationError& failure) {
    // A failure reading the registry file is reported as a creation failure for this ProgID,
    // keeping the original description.
    RaiseCannotCreate(prog_id, failure.description());
  }
  if (!info) RaiseCannotCreate(prog_id, u"no class is registered under this ProgID");
  return ModuleLibrary::Load(info->module_path).GetClassObject(info->class_id);
}

}  // namespace

Ref<ClassFactory> MakeClassFactory(std::function<Ref<Object>()> create) {
  return New<FunctionClassFactory>(std::move(create));
}

ClassRegistry& ClassRegistry::Instance() {
  // Never destroyed: factories of libraries finalised before this one must not be released
  // during exit.
  static auto* const registry = new ClassRegistry;
  return *registry;
}

void ClassRegistry::Register(ClassInfo info, Ref<ClassFactory> factory) {
  Exchange(std::move(info), std::move(factory));
}

std::optional<std::pair<ClassInfo, Ref<ClassFactory>>> ClassRegistry::Exchange(
    ClassInfo info, Ref<ClassFactory> factory) {
  // Checked before the lock is taken, so a rejected call leaves the map unchanged.
  if (info.prog_id.empty() || !factory) {
    Raise(error::kInvalidArgument, kSource, u"a class needs a ProgID and a factory");
  }
  std::optional<std::pair<ClassInfo, Ref<ClassFactory>>> previous;
  std::lock_guard lock(mutex_);
  auto it = classes_.find(TextView(info.prog_id));
  if (it != classes_.end()) {
    previous.emplace(std::move(it->second.info), std::move(it->second.factory));
    classes_.erase(it);
  }
  // The key is copied first because info is moved into the entry within the same call.
  Text key = info.prog_id;
  classes_.emplace(std::move(key), Entry{std::move(info), std::move(factory)});
  return previous;
}

void ClassRegistry::Unregister(TextView prog_id) {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(prog_id);
  if (it != classes_.end()) classes_.erase(it);
}

Ref<Object> ClassRegistry::Create(TextView prog_id) {
  Ref<ClassFactory> factory;
  {
    const std::shared_lock lock(mutex_);
    auto it = classes_.find(prog_id);
    // Copying the reference under the lock keeps the factory alive after the lock is released,
    // even if another thread unregisters it.
    if (it != classes_.end()) factory = it->second.factory;
  }
  // Outside the lock: creating an object may create others.
  if (!factory) factory = FactoryFromRegistryFile(prog_id);
  Ref<Object> object = factory->CreateInstance();
  if (!object) RaiseCannotCreate(prog_id, u"its class factory made no object");
  return object;
}

std::optional<ClassInfo> ClassRegistry::Find(TextView prog_id) {
  {
    const std::shared_lock lock(mutex_);
    auto it = classes_.find(prog_id);
    if (it != classes_.end()) return it->second.info;
  }
  // Errors from the registry file pass through unchanged here, whereas Create wraps them.
  return RegistryFile().Find(prog_id);
}

Ref<Object> CreateObject(TextView prog_id) { return ClassRegistry::Instance().Create(prog_id); }

// The entry has no class id. Whatever stood under the ProgID before is held until destruction.
ScopedClassRegistration::ScopedClassRegistration(Text prog_id, std::function<Ref<Object>()> create)
    : prog_id_(std::move(prog_id)),
      previous_(ClassRegistry::Instance().Exchange(ClassInfo{prog_id_, {}, u"Apartment", {}},
                                                   MakeClassFactory(std::move(create)))) {}

// Restores what this registration displaced. Nested registrations of one ProgID must therefore be
// destroyed in reverse order, or a stale entry is restored.
ScopedClassRegistration::~ScopedClassRegistration() {
  ClassRegistry& registry = ClassRegistry::Instance();
  if (previous_) {
    registry.Register(std::move(previous_->first), std::move(previous_->second));
  } else {
    registry.Unregister(prog_id_);
  }
}

}  // namespace kalvune::com
