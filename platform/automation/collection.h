// Collection: the runtime's ordered collection of values, positions from 1, with optional text
// keys compared without regard to case.
#pragma once

#include <optional>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/automation/keyed_positions.h"

namespace kalvune {

class Collection : public Object {
 public:
  // Appends an item. A key that is already present (in any letter case) raises 457.
  void Add(Variant item, std::optional<Text> key = std::nullopt);
  // Makes room for `count` items, so that a caller that knows how many it adds allocates once.
  void Reserve(std::size_t count);
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // By position (a number from 1 to Count; 9 otherwise) or by key (text; 5 when absent).
  const Variant& Item(const Variant& index_or_key) const;
  // By key alone, without making a Variant of it (5 when absent).
  const Variant& ItemByKey(TextView key) const;
  void Remove(const Variant& index_or_key);

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // Late-bound members: Add(item[, key]), Count, Item(index) (also the default member), Remove.
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Collection"; }

 private:
  std::size_t PositionOf(const Variant& index_or_key) const;
  std::size_t KeyedPosition(TextView key) const;  // raises 5 when absent

  std::vector<Variant> items_;
  KeyedPositions keys_;
};

}  // namespace kalvune
