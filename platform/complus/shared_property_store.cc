/*
 * Holds every group created in the process in one name-keyed map behind a mutex, and registers the
 * manager class by ProgID.
 */
#include "platform/complus/shared_property_store.h"

#include "platform/com/class_registry.h"
#include "platform/complus/shared_property_group_manager.h"

namespace kalvune::complus {

SharedPropertyStore& SharedPropertyStore::Instance() {
  // Allocated once and never deleted; the initialisation of a function-local static is
  // thread-safe.
  static auto* const store = new SharedPropertyStore;
  return *store;
}

Ref<SharedPropertyGroup> SharedPropertyStore::CreateGroup(TextView name, bool& exists) {
  // One lock covers both lookup and insert, so only one racing caller sees exists false.
  std::lock_guard lock(mutex_);
  auto it = groups_.find(name);
  exists = it != groups_.end();
  if (!exists) it = groups_.emplace(Text(name), New<SharedPropertyGroup>(Text(name))).first;
  return it->second;
}

void RegisterSharedPropertyStore() {
  // Thread-safe, so callable from every thread: threading model "Both".
  com::RegisterBuiltInClass<SharedPropertyGroupManager>(
      kSharedPropertyGroupManagerProgId, u"{3B9E6A54-2C71-4F0D-8E13-A5D47C2B9F60}", u"Both");
}

}  // namespace kalvune::complus
