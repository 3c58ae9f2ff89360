// One property of a shared property group: a value that every thread of the process may read
// and write.
#pragma once

#include <functional>
#include <mutex>

#include "platform/automation/dispatch.h"

namespace kalvune::complus {

// Each single read or write is atomic (one mutex per property); nothing locks a sequence of
// them. Update is the one read-modify-write that is atomic as a whole.
class SharedProperty : public Object {
 public:
  SharedProperty() = default;
  explicit SharedProperty(Variant initial) : value_(std::move(initial)) {}

  // The value last written: text, number, boolean, or the same object reference.
  Variant Value() const;
  void SetValue(Variant value);

  // Replaces the value with change(current value) and returns the new value, with no other read
  // or write of this property in between. `change` must not touch this property itself.
  Variant Update(const std::function<Variant(const Variant&)>& change);

  // Late-bound member: Value (read, write, and write of an object reference).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"SharedProperty"; }

 private:
  mutable std::mutex mutex_;
  Variant value_;
};

}  // namespace kalvune::complus
