/*
 * Opens shared property groups by name for late-bound and direct callers. Only isolation
 * kLockSetGet combined with release kReleaseProcess is accepted. The group then comes from the
 * SharedPropertyStore's Instance, which also decides `exists`.
 */
#include "platform/complus/shared_property_group_manager.h"

#include "platform/automation/error.h"
#include "platform/complus/shared_property_store.h"

namespace kalvune::complus {

Ref<SharedPropertyGroup> SharedPropertyGroupManager::CreatePropertyGroup(TextView name,
                                                                         std::int32_t isolation,
                                                                         std::int32_t release,
                                                                         bool& exists) {
  // Any other pair raises kInvalidArgument and names both values. For example, isolation 1 with
  // release 1 fails with a message ending "not 1 and 1".
  if (isolation != kLockSetGet || release != kReleaseProcess) {
    Raise(error::kInvalidArgument, u"SharedPropertyGroupManager",
          u"The shared property group \"" + Text(name) + u"\" can only be opened with isolation " +
              u"LockSetGet (0) and release Process (1), not " + DecimalText(isolation) + u" and " +
              DecimalText(release));
  }
  return SharedPropertyStore::Instance().CreateGroup(name, exists);
}

Variant SharedPropertyGroupManager::Invoke(TextView member, CallKind kind, Arguments args) {
  using Manager = SharedPropertyGroupManager;
  static const MemberTable<Manager> members = [] {
    MemberTable<Manager> table;
    // CreatePropertyGroup takes four arguments. The fourth is overwritten with `exists` after the
    // group is found or made.
    table.Method(u"CreatePropertyGroup", 4, [](Manager& self, CallKind, Arguments args) {
      bool exists = false;
      Ref<SharedPropertyGroup> group =
          self.CreatePropertyGroup(ToText(args[0]), ToInt32(args[1]), ToInt32(args[2]), exists);
      args[3] = exists;
      return Variant(group);
    });
    return table;
  }();
  return members.Invoke(*this, member, kind, args);
}

}  // namespace kalvune::complus
