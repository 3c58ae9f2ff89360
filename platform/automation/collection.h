// Collection: the runtime's ordered collection of values, positions from 1, with optional text
// keys compared without regard to case.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/automation/dispatch.h"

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
  // Collections are mostly small (a request's properties, a record's fields): their keys are
  // found by a scan, without hashing. From this many items on, a hash index keeps every Add and
  // look-up constant-time, so that a collection of any size fills in linear time.
  static constexpr std::size_t kIndexedFrom = 16;

  std::size_t PositionOf(const Variant& index_or_key) const;
  std::optional<std::size_t> PositionOfKey(TextView key) const;
  std::size_t KeyedPosition(TextView key) const;  // raises 5 when absent
  bool indexed() const { return items_.size() >= kIndexedFrom; }
  void BuildIndex();

  std::vector<Variant> items_;
  std::vector<std::optional<Text>> keys_;
  std::unordered_map<Text, std::size_t, IgnoreCaseHash, IgnoreCaseEqual> positions_by_key_;
};

}  // namespace kalvune
