/*
 * Guards a single Variant with the property's mutex for each read, write and whole Update.
 */
#include "platform/complus/shared_property.h"

#include <utility>

namespace kalvune::complus {

Variant SharedProperty::Value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void SharedProperty::SetValue(Variant value) {
  // The old value's Variant is destroyed outside the lock, so code run by releasing an object
  // cannot deadlock on this mutex.
  Variant old;  // released after the lock: releasing an object may run arbitrary code
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(value_, std::move(value));
  }
}

Variant SharedProperty::Update(const std::function<Variant(const Variant&)>& change) {
  Variant old;
  std::unique_lock lock(mutex_);
  // `change` runs while the mutex is held. If it read or wrote this property, it would try to lock
  // a mutex its own thread already holds.
  Variant changed = change(value_);
  old = std::exchange(value_, changed);
  // `old` is declared before the lock, so the previous value is also released only after
  // unlocking.
  lock.unlock();
  return changed;
}

Variant SharedProperty::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<SharedProperty> members = [] {
    MemberTable<SharedProperty> table;
    table.Property(u"Value", 0, [](SharedProperty& self, CallKind kind, Arguments args) {
      if (kind == CallKind::kPropertyPut || kind == CallKind::kPropertyPutRef) {
        self.SetValue(args[0]);
        return Variant();
      }
      return self.Value();
    });
    return table;
  }();
  return members.Invoke(*this, member, kind, args);
}

}  // namespace kalvune::complus
