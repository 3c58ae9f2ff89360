/*
 * Keeps named and numbered shared properties in two maps under one mutex. AwaitSlot, Create and
 * Find are templates over the map and key type, so both forms share one code path. A property
 * whose initial value is still being made sits in a placeholder slot with no property. Other
 * callers wait on `made_` until that slot is filled or erased. make_initial runs without the lock
 * held.
 */
#include "platform/complus/shared_property_group.h"

#include "platform/automation/error.h"

namespace kalvune::complus {
namespace {

constexpr char16_t kSource[] = u"SharedPropertyGroup";

// The key's type picks the overload. "Count" gives: property "Count". The number 3 gives: property
// at position 3.
Text Describe(TextView name) { return u"property \"" + Text(name) + u"\""; }
Text Describe(std::int32_t position) { return u"property at position " + DecimalText(position); }

}  // namespace

template <class Slots, class Key>
SharedPropertyGroup::Slot* SharedPropertyGroup::AwaitSlot(std::unique_lock<std::mutex>& lock,
                                                          Slots& slots, const Key& key) {
  // Loops because a wakeup may be spurious, or the slot may have been filled or erased while this
  // thread waited.
  for (;;) {
    auto it = slots.find(key);
    if (it == slots.end()) return nullptr;
    if (it->second.property) return &it->second;
    // The thread making the value would wait on itself forever, so it raises an error instead.
    if (it->second.making_thread == std::this_thread::get_id()) {
      Raise(error::kInvalidArgument, kSource,
            u"The " + Describe(key) + u" of the shared property group \"" + name_ +
                u"\" is asked for while its own initial value is being made");
    }
    // Waiting releases the mutex so that the making thread can publish or give up, then locks it
    // again before the next check.
    made_.wait(lock);
  }
}

template <class Slots, class Key>
Ref<SharedProperty> SharedPropertyGroup::Create(Slots& slots, const Key& key,
                                                const std::function<Variant()>* make_initial,
                                                bool& exists) {
  std::unique_lock lock(mutex_);
  // An existing property, or one finished while this caller waited, is answered with `exists`
  // true.
  if (Slot* slot = AwaitSlot(lock, slots, key)) {
    exists = true;
    return slot->property;
  }
  // Without an initializer there is nothing to run outside the lock, so the property is inserted
  // at once.
  if (!make_initial) {
    auto property = New<SharedProperty>();
    // Named keys arrive as TextView and are converted to the map's stored key type. `std::less<>`
    // lets find() look them up without that conversion.
    slots.emplace(typename Slots::key_type(key), Slot{property, {}});
    exists = false;
    return property;
  }
  // The placeholder makes later callers for this key wait in AwaitSlot rather than create a second
  // property.
  slots.emplace(typename Slots::key_type(key), Slot{nullptr, std::this_thread::get_id()});
  lock.unlock();
  Ref<SharedProperty> property;
  try {
    property = New<SharedProperty>((*make_initial)());
  } catch (...) {
    lock.lock();
    slots.erase(slots.find(key));
    lock.unlock();
    made_.notify_all();
    throw;
  }
  lock.lock();
  // The slot is still present because only this thread erases it, and the other paths leave a
  // placeholder untouched.
  Slot& slot = slots.find(key)->second;  // only this thread removes a slot it holds
  slot.property = property;
  slot.making_thread = {};
  lock.unlock();
  // Waiters are notified after unlocking, so they can take the mutex as soon as they wake.
  made_.notify_all();
  exists = false;
  return property;
}

template <class Slots, class Key>
Ref<SharedProperty> SharedPropertyGroup::Find(Slots& slots, const Key& key) {
  std::unique_lock lock(mutex_);
  // Like Create, Find waits for a property that is still being made instead of reporting it
  // absent.
  if (Slot* slot = AwaitSlot(lock, slots, key)) return slot->property;
  Raise(error::kInvalidArgument, kSource,
        u"The shared property group \"" + name_ + u"\" has no " + Describe(key));
}

Ref<SharedProperty> SharedPropertyGroup::CreateProperty(TextView name, bool& exists) {
  return Create(named_, name, nullptr, exists);
}

Ref<SharedProperty> SharedPropertyGroup::CreatePropertyByPosition(std::int32_t position,
                                                                  bool& exists) {
  return Create(positioned_, position, nullptr, exists);
}

Ref<SharedProperty> SharedPropertyGroup::CreatePropertyWithValue(
    TextView name, const std::function<Variant()>& make_initial, bool& exists) {
  return Create(named_, name, &make_initial, exists);
}

Ref<SharedProperty> SharedPropertyGroup::CreatePropertyByPositionWithValue(
    std::int32_t position, const std::function<Variant()>& make_initial, bool& exists) {
  return Create(positioned_, position, &make_initial, exists);
}

Ref<SharedProperty> SharedPropertyGroup::Property(TextView name) { return Find(named_, name); }

Ref<SharedProperty> SharedPropertyGroup::PropertyByPosition(std::int32_t position) {
  return Find(positioned_, position);
}

Variant SharedPropertyGroup::Invoke(TextView member, CallKind kind, Arguments args) {
  using Group = SharedPropertyGroup;
  static const MemberTable<Group> members = [] {
    MemberTable<Group> table;
    table.Method(u"CreateProperty", 2, [](Group& self, CallKind, Arguments args) {
      bool exists = false;
      Ref<SharedProperty> property = self.CreateProperty(ToText(args[0]), exists);
      // The second argument is written back, so a late-bound caller gets `exists` in the variable
      // it passed.
      args[1] = exists;
      return Variant(property);
    });
    table.Method(u"CreatePropertyByPosition", 2, [](Group& self, CallKind, Arguments args) {
      bool exists = false;
      Ref<SharedProperty> property = self.CreatePropertyByPosition(ToInt32(args[0]), exists);
      args[1] = exists;
      return Variant(property);
    });
    // Read-only properties with one index; a write is no member of the group.
    table.Property(u"Property", 1, [](Group& self, CallKind kind, Arguments args) {
      // `Property` is registered as a property, so writes also reach it. Raising here makes a
      // write fail the same way as an unknown name.
      if (kind == CallKind::kPropertyPut || kind == CallKind::kPropertyPutRef) {
        RaiseNoSuchMember(u"Property");
      }
      return Variant(self.Property(ToText(args[0])));
    });
    table.Property(u"PropertyByPosition", 1, [](Group& self, CallKind kind, Arguments args) {
      if (kind == CallKind::kPropertyPut || kind == CallKind::kPropertyPutRef) {
        RaiseNoSuchMember(u"PropertyByPosition");
      }
      return Variant(self.PropertyByPosition(ToInt32(args[0])));
    });
    return table;
  }();
  return members.Invoke(*this, member, kind, args);
}

}  // namespace kalvune::complus
