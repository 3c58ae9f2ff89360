// Provider properties of a connection: the Properties collection and its items.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ado/constants.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace kalvune::ado {

class Property : public Object {
 public:
  Property(Text name, Variant value) : name_(std::move(name)), value_(std::move(value)) {}

  const Text& Name() const { return name_; }
  const Variant& Value() const { return value_; }
  // The DataTypeEnum number of the value.
  DataTypeEnum Type() const;

  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Property"; }

 private:
  Text name_;
  Variant value_;
};

// The provider's properties, looked up by their spaced names without regard to case
// ("DBMS Name") or by position from 0. Filled on first use and again by Refresh.
class Properties : public Object {
 public:
  // Answers the properties; `refresh` asks the provider again instead of a copy kept before.
  using Source = std::function<std::vector<std::pair<Text, Variant>>(bool refresh)>;
  explicit Properties(Source source) : source_(std::move(source)) {}

  void Refresh();
  std::int32_t Count();
  // By name or position; raises error::kItemNotFound (3265) when there is none.
  Ref<Property> Item(const Variant& index);
  Ref<Property> Item(const char16_t* name) { return Item(Variant(name)); }

  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Properties"; }

 private:
  void Load(bool refresh);

  Source source_;
  bool loaded_ = false;
  std::vector<Ref<Property>> items_;
};

}  // namespace kalvune::ado
