/*
 * Look-ups over a type library's plain data, each a linear scan returning the first
 * case-insensitive match or null.
 */
#include "platform/com/type_library.h"

#include <algorithm>

namespace kalvune::com {
namespace {

// Key is a pointer to the Text member to compare, such as &CoClass::prog_id.
template <class Item, class Key>
const Item* FindIgnoringCase(const std::vector<Item>& items, Key key, TextView wanted) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const Item& item) { return EqualsIgnoreCase(item.*key, wanted); });
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

const Member* Interface::FindMember(TextView member_name, std::optional<MemberKind> kind) const {
  auto it = std::find_if(members.begin(), members.end(), [&](const Member& member) {
    // With no kind every kind matches, so the first member of that name in table order wins.
    return (!kind || member.kind == *kind) && EqualsIgnoreCase(member.name, member_name);
  });
  return it == members.end() ? nullptr : &*it;
}

const Interface* TypeLibrary::FindInterface(TextView interface_name) const {
  return FindIgnoringCase(interfaces, &Interface::name, interface_name);
}

const CoClass* TypeLibrary::FindClass(TextView class_name) const {
  return FindIgnoringCase(classes, &CoClass::name, class_name);
}

const CoClass* TypeLibrary::FindClassByProgId(TextView prog_id) const {
  if (prog_id.empty()) return nullptr;  // a class without ProgID cannot be asked for by one
  return FindIgnoringCase(classes, &CoClass::prog_id, prog_id);
}

const Interface* TypeLibrary::InterfaceOfProgId(TextView prog_id) const {
  const CoClass* coclass = FindClassByProgId(prog_id);
  // A class that is not creatable yields null even when its ProgID matches, as does a default
  // interface name absent from interfaces.
  if (!coclass || !coclass->creatable) return nullptr;
  return FindInterface(coclass->default_interface);
}

}  // namespace kalvune::com
