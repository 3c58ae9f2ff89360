// ValueDictionary: values under text keys, compared without regard to case, kept in the order in
// which the keys were added.
//
// A dictionary may be kept in the shared property store and used from several requests at once,
// so each operation is atomic.
#pragma once

#include <mutex>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/automation/keyed_positions.h"

namespace kalvune {

class ValueDictionary : public Object {
 public:
  std::int32_t Count() const;
  // The key at a position from 1 to Count; 9 otherwise.
  Text KeyAt(std::int32_t position) const;
  // The value under a key, unchanged; Empty when the key is absent.
  Variant Item(TextView key) const;
  // Adds a new key, or replaces the value of an existing one (the key keeps its first spelling).
  void SetItem(TextView key, Variant value);
  bool Exists(TextView key) const;

  // Late-bound members: Count, KeyAt(position), Item(key) read and write, Exists(key[, any]),
  // Value(key) read and write (the same as Item), and the default member (the same as Item).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"ValueDictionary"; }

 private:
  mutable std::mutex mutex_;
  KeyedPositions keys_;
  std::vector<Variant> values_;
};

}  // namespace kalvune
