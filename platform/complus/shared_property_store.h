// The shared property store: named groups of properties shared by every object of the process,
// reached by callers through SharedPropertyGroupManager objects created by ProgID.
#pragma once

#include <map>
#include <mutex>

#include "platform/complus/shared_property_group.h"

namespace kalvune::complus {

// The ProgID of the manager class. The class registry compares ProgIDs without regard to case, so
// the spelling "MtxSpm.SharedPropertyGroupManager.1" reaches the same class.
inline constexpr char16_t kSharedPropertyGroupManagerProgId[] =
    u"MTxSpm.SharedPropertyGroupManager.1";

// Every group ever created, each kept until the process ends (the store is never destroyed, so
// values that point into other libraries are never released during exit). Group names compare
// exactly, letter case included. Thread-safe.
class SharedPropertyStore {
 public:
  static SharedPropertyStore& Instance();

  // The group under name, created when absent; `exists` is false only for the call that created
  // it, however many callers race for the same name.
  Ref<SharedPropertyGroup> CreateGroup(TextView name, bool& exists);

 private:
  SharedPropertyStore() = default;

  std::mutex mutex_;
  std::map<Text, Ref<SharedPropertyGroup>, std::less<>> groups_;
};

// Registers the manager class under its ProgID in the process's class registry. Hosts and tests
// call it; without it, creating the manager raises 429.
void RegisterSharedPropertyStore();

}  // namespace kalvune::complus
