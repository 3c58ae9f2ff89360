/*
 * Presents provider properties to late-bound callers. Each Property holds a fixed name and value
 * and maps the value's variant type to an ADO type number. Properties asks its Source callback for
 * the name and value pairs the first time Count or Item needs them, and again on Refresh. Both
 * classes dispatch calls through a member table built once.
 */
#include "platform/ado/property.h"

#include "platform/ado/ado_error.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

// Any variant type without a case here reports adVariant.
DataTypeEnum Property::Type() const {
  switch (value_.type()) {
    case VarType::kInt16:
      return adSmallInt;
    case VarType::kInt32:
      return adInteger;
    case VarType::kDouble:
      return adDouble;
    case VarType::kCurrency:
      return adCurrency;
    case VarType::kDate:
      return adDate;
    case VarType::kBool:
      return adBoolean;
    case VarType::kText:
      return adBSTR;
    default:
      return adVariant;
  }
}

Variant Property::Invoke(TextView member, CallKind kind, Arguments args) {
  // Built on the first call; the "" entry makes Value the default member.
  static const MemberTable<Property> kMembers = [] {
    MemberTable<Property> table;
    const auto value = [](Property& self, CallKind, Arguments) { return self.Value(); };
    table.Property(u"Value", 0, value)
        .Property(u"", 0, value)
        .Property(u"Name", 0,
                  [](Property& self, CallKind, Arguments) { return Variant(self.Name()); })
        .Property(u"Type", 0, [](Property& self, CallKind, Arguments) {
          return Variant(static_cast<std::int32_t>(self.Type()));
        });
    return table;
  }();
  // Every member is read-only, so any put is refused before the lookup.
  if (kind == CallKind::kPropertyPut || kind == CallKind::kPropertyPutRef) {
    RaiseAdoError(error::kNotAllowed, u"Property");
  }
  return kMembers.Invoke(*this, member, kind, args);
}

void Properties::Load(bool refresh) {
  std::vector<Ref<Property>> items;
  for (auto& [name, value] : source_(refresh)) {
    items.push_back(New<Property>(name, std::move(value)));
  }
  // items_ and loaded_ change only after the source returns, so a source that raises leaves the
  // earlier list and state in place.
  items_ = std::move(items);
  loaded_ = true;
}

void Properties::Refresh() { Load(true); }

std::int32_t Properties::Count() {
  if (!loaded_) Load(false);
  return static_cast<std::int32_t>(items_.size());
}

Ref<Property> Properties::Item(const Variant& index) {
  if (!loaded_) Load(false);
  // Names match without regard to case, and the first match wins.
  if (const Text* name = index.get_if<Text>()) {
    for (const Ref<Property>& item : items_) {
      if (EqualsIgnoreCase(item->Name(), *name)) return item;
    }
  } else if (index.IsNumeric()) {
    const std::int32_t position = ToInt32(index);
    // Positions start at 0. A position out of range, or an index that is neither text nor numeric,
    // falls through to the error.
    if (position >= 0 && position < static_cast<std::int32_t>(items_.size())) {
      return items_[static_cast<std::size_t>(position)];
    }
  }
  RaiseAdoError(error::kItemNotFound, u"Properties");
}

Variant Properties::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<Properties> kMembers = [] {
    MemberTable<Properties> table;
    const auto item = [](Properties& self, CallKind, Arguments args) {
      return Variant(self.Item(args[0]));
    };
    // The "" entry makes Item the default member, so Properties("DBMS Name") finds an item.
    table.Property(u"Item", 1, item)
        .Property(u"", 1, item)
        .Property(u"Count", 0,
                  [](Properties& self, CallKind, Arguments) { return Variant(self.Count()); })
        .Method(u"Refresh", 0, [](Properties& self, CallKind, Arguments) {
          self.Refresh();
          return Variant();
        });
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

}  // namespace kalvune::ado
