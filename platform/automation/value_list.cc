/*
 * Implements ValueList's positions from 1 over a vector, and its late-bound member table. Every
 * read or write by position goes through Index, which raises error 9 before the vector is touched.
 */
#include "platform/automation/value_list.h"

#include "platform/automation/error.h"

namespace kalvune {
namespace {

// Maps positions 1..count to indexes 0..count-1. With 3 items, 0 and 4 raise. The position < 1
// test comes first, so a negative position is never cast to a huge unsigned value.
std::size_t Index(std::int32_t position, std::size_t count) {
  if (position < 1 || static_cast<std::size_t>(position) > count) {
    RaiseRuntimeError(error::kSubscriptOutOfRange);
  }
  return static_cast<std::size_t>(position - 1);
}

}  // namespace

// The returned count equals the new item's position.
std::int32_t ValueList::Add(Variant item) {
  items_.push_back(std::move(item));
  return Count();
}

const Variant& ValueList::Item(std::int32_t position) const {
  return items_[Index(position, items_.size())];
}

void ValueList::SetItem(std::int32_t position, Variant item) {
  items_[Index(position, items_.size())] = std::move(item);
}

Variant ValueList::Invoke(TextView member, CallKind kind, Arguments args) {
  // Built once, on the first call, and shared by every list. The static initialization runs only
  // once, even with concurrent first calls.
  static const MemberTable<ValueList> kMembers = [] {
    MemberTable<ValueList> table;
    // One handler serves both Item and the default member. A put or put-by-reference stores
    // args[1] at position args[0] and returns Empty; any other call kind reads. The position goes
    // through ToInt32, so 2.0 or a 16-bit 1 also work.
    const auto item = [](ValueList& self, CallKind kind, Arguments args) {
      const std::int32_t position = ToInt32(args[0]);
      if (kind == CallKind::kPropertyPut || kind == CallKind::kPropertyPutRef) {
        self.SetItem(position, args[1]);
        return Variant();
      }
      return self.Item(position);
    };
    table
        .Method(u"Count", 0,
                [](ValueList& self, CallKind, Arguments) { return Variant(self.Count()); })
        .Method(u"LastIndex", 0,
                [](ValueList& self, CallKind, Arguments) { return Variant(self.LastIndex()); })
        .Method(
            u"Add", 1,
            [](ValueList& self, CallKind, Arguments args) { return Variant(self.Add(args[0])); })
        .Property(u"Item", 1, item)
        .Property(u"", 1, item);
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

}  // namespace kalvune
