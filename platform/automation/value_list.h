// ValueList: values at positions from 1 to Count.
#pragma once

#include <vector>

#include "platform/automation/dispatch.h"

namespace kalvune {

class ValueList : public Object {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // The position of the last item, equal to Count.
  std::int32_t LastIndex() const { return Count(); }
  // Appends an item; returns its position.
  std::int32_t Add(Variant item);
  // The item at a position from 1 to Count; 9 otherwise.
  const Variant& Item(std::int32_t position) const;
  void SetItem(std::int32_t position, Variant item);

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // Late-bound members: Count, LastIndex, Add(item), Item(position) read and write (also the
  // default member).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"ValueList"; }

 private:
  std::vector<Variant> items_;
};

}  // namespace kalvune
