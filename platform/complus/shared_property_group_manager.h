// The manager through which callers open groups of the shared property store.
#pragma once

#include <cstdint>

#include "platform/automation/dispatch.h"
#include "platform/complus/shared_property_group.h"

namespace kalvune::complus {

// How a group locks: each single read or write of a property (the only mode offered), or a whole
// method of the caller.
inline constexpr std::int32_t kLockSetGet = 0;
inline constexpr std::int32_t kLockMethod = 1;
// How long a group lives: until its last reference goes, or until the process ends (the only
// mode offered).
inline constexpr std::int32_t kReleaseStandard = 0;
inline constexpr std::int32_t kReleaseProcess = 1;

// A light handle on the process's store; every manager sees the same groups.
class SharedPropertyGroupManager : public Object {
 public:
  // The group under name, created when absent. Only isolation kLockSetGet and release
  // kReleaseProcess are offered; any other mode raises 5 rather than being silently ignored.
  // `exists` is false only for the call that created the group.
  Ref<SharedPropertyGroup> CreatePropertyGroup(TextView name, std::int32_t isolation,
                                               std::int32_t release, bool& exists);

  // Late-bound member: CreatePropertyGroup(name, isolation, release, exists), with exists written
  // back into its argument.
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"SharedPropertyGroupManager"; }
};

}  // namespace kalvune::complus
