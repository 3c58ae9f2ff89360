/*
 * Field and Fields read columns through the Cursor they share with their recordset, so they keep
 * working after the recordset object is gone. Fields hands out one cached Field per column. Both
 * answer late-bound calls through a member table that is built once per class.
 */
#include "platform/ado/field.h"

#include "platform/ado/ado_error.h"
#include "platform/ado/cursor.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

Field::Field(std::shared_ptr<Cursor> cursor, std::int32_t index)
    : cursor_(std::move(cursor)), index_(index) {}

// The index is not checked here; Fields::Item checks it against Count before it builds a Field.
const Text& Field::Name() const { return cursor_->columns()[index_].name; }
// Reads the cursor's current row on each call, so one Field object follows the recordset as it
// moves.
Variant Field::Value() const { return cursor_->Value(index_); }
DataTypeEnum Field::Type() const { return cursor_->columns()[index_].type; }
std::int32_t Field::DefinedSize() const { return cursor_->columns()[index_].defined_size; }

Variant Field::Invoke(TextView member, CallKind kind, Arguments args) {
  // Built on first call and shared by every Field. The empty name is the default member, so a bare
  // call on the object yields Value.
  static const MemberTable<Field> kMembers = [] {
    MemberTable<Field> table;
    const auto value = [](Field& self, CallKind, Arguments) { return self.Value(); };
    table.Property(u"Value", 0, value)
        .Property(u"", 0, value)
        .Property(u"Name", 0, [](Field& self, CallKind, Arguments) { return Variant(self.Name()); })
        .Property(u"Type", 0,
                  [](Field& self, CallKind, Arguments) {
                    return Variant(static_cast<std::int32_t>(self.Type()));
                  })
        .Property(u"DefinedSize", 0,
                  [](Field& self, CallKind, Arguments) { return Variant(self.DefinedSize()); });
    return table;
  }();
  // Any property put is refused before the member lookup, so even an unknown member being assigned
  // gets kNotAllowed.
  if (kind == CallKind::kPropertyPut || kind == CallKind::kPropertyPutRef) {
    // The recordsets of this layer are read-only.
    RaiseAdoError(error::kNotAllowed, u"Field");
  }
  return kMembers.Invoke(*this, member, kind, args);
}

std::int32_t Fields::Count() const { return static_cast<std::int32_t>(cursor_->columns().size()); }

Ref<Field> Fields::Item(std::int32_t position) const {
  if (position < 0 || position >= Count()) RaiseAdoError(error::kItemNotFound, u"Fields");
  // The cache is sized lazily on first use, from the column count at that moment.
  if (items_.empty()) items_.resize(static_cast<std::size_t>(Count()));
  Ref<Field>& field = items_[static_cast<std::size_t>(position)];
  // A column's Field is built once; later calls return the same Ref.
  if (!field) field = New<Field>(cursor_, position);
  return field;
}

Ref<Field> Fields::Item(TextView name) const {
  // Find answers -1 for an unknown name, and that becomes kItemNotFound.
  const std::int32_t position = cursor_->Find(name);
  if (position < 0) RaiseAdoError(error::kItemNotFound, u"Fields");
  return Item(position);
}

Ref<Field> Fields::Item(const Variant& index) const {
  // A text index is taken as a name even when its text holds digits: "0" is looked up as a column
  // named "0", not as position 0.
  if (const Text* name = index.get_if<Text>()) return Item(TextView(*name));
  if (!index.IsNumeric()) RaiseAdoError(error::kItemNotFound, u"Fields");
  // Any numeric variant is narrowed through ToInt32; a position outside 0..Count-1 is then refused
  // by the positional overload.
  return Item(ToInt32(index));
}

Variant Fields::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<Fields> kMembers = [] {
    MemberTable<Fields> table;
    const auto item = [](Fields& self, CallKind, Arguments args) {
      return Variant(self.Item(args[0]));
    };
    // Item takes exactly one argument, and the empty name lets Fields("FName") reach Item.
    table.Property(u"Item", 1, item)
        .Property(u"", 1, item)
        .Property(u"Count", 0,
                  [](Fields& self, CallKind, Arguments) { return Variant(self.Count()); });
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

}  // namespace kalvune::ado
