/*
 * Exposes Parameter and Parameters to late-bound callers. Each class's Invoke looks up the member
 * name in a table that is built once and runs that member's lambda over the typed accessors.
 * Parameters finds an item through PositionOf, which Item and Delete share. PositionOf matches a
 * case-insensitive name or a zero-based position, and raises an ADO item-not-found error when
 * neither matches.
 */
#include "platform/ado/parameter.h"

#include "platform/ado/ado_error.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

Variant Parameter::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<Parameter> kMembers = [] {
    MemberTable<Parameter> table;
    // "Value" and the empty default name share this lambda, so obj() and obj.Value read or write
    // the same field. Any kind other than a property get counts as a set, and the last argument
    // becomes the new value.
    const auto value = [](Parameter& self, CallKind kind, Arguments args) {
      if (kind == CallKind::kPropertyGet) return self.Value();
      self.set_value(args.back());
      return Variant();
    };
    table.Property(u"Value", 0, value)
        .Property(u"", 0, value)
        .Property(u"Name", 0,
                  [](Parameter& self, CallKind kind, Arguments args) {
                    if (kind == CallKind::kPropertyGet) return Variant(self.Name());
                    self.set_name(ToText(args.back()));
                    return Variant();
                  })
        .Property(u"Type", 0,
                  [](Parameter& self, CallKind kind, Arguments args) {
                    if (kind == CallKind::kPropertyGet) {
                      return Variant(static_cast<std::int32_t>(self.Type()));
                    }
                    self.set_type(static_cast<DataTypeEnum>(ToInt32(args.back())));
                    return Variant();
                  })
        .Property(u"Direction", 0,
                  [](Parameter& self, CallKind kind, Arguments args) {
                    if (kind == CallKind::kPropertyGet) {
                      return Variant(static_cast<std::int32_t>(self.Direction()));
                    }
                    self.set_direction(static_cast<ParameterDirectionEnum>(ToInt32(args.back())));
                    return Variant();
                  })
        .Property(u"Size", 0, [](Parameter& self, CallKind kind, Arguments args) {
          if (kind == CallKind::kPropertyGet) return Variant(self.Size());
          self.set_size(ToInt32(args.back()));
          return Variant();
        });
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

void Parameters::Append(Ref<Parameter> parameter) {
  // Null is rejected before it is stored, so PositionOf's name search can dereference every item
  // it walks.
  if (!parameter) RaiseRuntimeError(kalvune::error::kObjectRequired);
  items_.push_back(std::move(parameter));
}

// A text index matches the first item whose name equals it with case ignored, so "p1" finds "P1".
// A numeric index is converted to int32 and must lie in [0, Count()): with three items, 2 gives
// position 2, while 3 or -1 raises. Any other variant type raises kItemNotFound naming
// "Parameters".
std::size_t Parameters::PositionOf(const Variant& index) const {
  if (const Text* name = index.get_if<Text>()) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (EqualsIgnoreCase(items_[i]->Name(), *name)) return i;
    }
  } else if (index.IsNumeric()) {
    const std::int32_t position = ToInt32(index);
    if (position >= 0 && position < Count()) return static_cast<std::size_t>(position);
  }
  RaiseAdoError(error::kItemNotFound, u"Parameters");
}

void Parameters::Delete(const Variant& index) {
  // PositionOf raises before erase on a bad index. Later items shift down one, so their positions
  // change.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(PositionOf(index)));
}

Ref<Parameter> Parameters::Item(const Variant& index) const { return items_[PositionOf(index)]; }

Variant Parameters::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<Parameters> kMembers = [] {
    MemberTable<Parameters> table;
    const auto item = [](Parameters& self, CallKind, Arguments args) {
      return Variant(self.Item(args[0]));
    };
    table.Property(u"Item", 1, item)
        .Property(u"", 1, item)
        .Property(u"Count", 0,
                  [](Parameters& self, CallKind, Arguments) { return Variant(self.Count()); })
        .Method(u"Append", 1,
                [](Parameters& self, CallKind, Arguments args) {
                  self.Append(ToObjectOf<Parameter>(args[0]));
                  return Variant();
                })
        .Method(u"Delete", 1, [](Parameters& self, CallKind, Arguments args) {
          self.Delete(args[0]);
          return Variant();
        });
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

}  // namespace kalvune::ado
