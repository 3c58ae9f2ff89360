/*
 * ValueDictionary keeps Variant values under text keys in insertion order: keys_ gives each key a
 * position and values_ holds its value at that same position, and mutex_ guards both. Invoke maps
 * automation member names onto these methods through a table built once: Count, KeyAt and Exists,
 * plus the Item and Value properties and the unnamed default property, which read or write one
 * value.
 */
#include "platform/automation/value_dictionary.h"

#include "platform/automation/error.h"

namespace kalvune {

std::int32_t ValueDictionary::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int32_t>(values_.size());
}

Text ValueDictionary::KeyAt(std::int32_t position) const {
  std::lock_guard lock(mutex_);
  // Positions count from 1, so 1 names entry 0; zero, negatives and anything past Count raise the
  // subscript error.
  if (position < 1 || position > static_cast<std::int32_t>(values_.size())) {
    RaiseRuntimeError(error::kSubscriptOutOfRange);
  }
  return *keys_.key(static_cast<std::size_t>(position - 1));
}

Variant ValueDictionary::Item(TextView key) const {
  std::lock_guard lock(mutex_);
  const std::optional<std::size_t> position = keys_.Find(key);
  // A missing key reads as an empty Variant without raising, and reading never adds the key.
  return position ? values_[*position] : Variant();
}

void ValueDictionary::SetItem(TextView key, Variant value) {
  // A replaced value leaves through the parameter, which outlives the lock: an object it held is
  // released, and may run its own code, only after the lock is let go.
  std::lock_guard lock(mutex_);
  if (const std::optional<std::size_t> position = keys_.Find(key)) {
    std::swap(values_[*position], value);
    return;
  }
  // The key and its value are appended together, which keeps the positions in keys_ and values_
  // equal.
  keys_.Append(Text(key));
  values_.push_back(std::move(value));
}

bool ValueDictionary::Exists(TextView key) const {
  std::lock_guard lock(mutex_);
  return keys_.Find(key).has_value();
}

Variant ValueDictionary::Invoke(TextView member, CallKind kind, Arguments args) {
  // A function-local static, so the table is built once, on the first call, and shared by every
  // dictionary.
  static const MemberTable<ValueDictionary> kMembers = [] {
    MemberTable<ValueDictionary> table;
    const auto item = [](ValueDictionary& self, CallKind kind, Arguments args) {
      const Text key = ToText(args[0]);
      // One lambda serves reads and both kinds of assignment; an assignment takes args[1] as the
      // new value and returns an empty Variant.
      if (kind == CallKind::kPropertyPut || kind == CallKind::kPropertyPutRef) {
        self.SetItem(key, args[1]);
        return Variant();
      }
      return self.Item(key);
    };
    table
        .Method(u"Count", 0,
                [](ValueDictionary& self, CallKind, Arguments) { return Variant(self.Count()); })
        .Method(u"KeyAt", 1,
                [](ValueDictionary& self, CallKind, Arguments args) {
                  return Variant(self.KeyAt(ToInt32(args[0])));
                })
        .Property(u"Item", 1, item)
        .Property(u"Value", 1, item)
        .Property(u"", 1, item)
        .Method(u"Exists", -1, [](ValueDictionary& self, CallKind, Arguments args) {
          // The optional second argument changes nothing.
          if (args.empty() || args.size() > 2) RaiseWrongArgumentCount();
          return Variant(self.Exists(ToText(args[0])));
        });
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

}  // namespace kalvune
