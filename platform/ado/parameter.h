// Parameters of a command: Parameter and the Parameters collection.
//
// Parameters are bound by position in the order they were appended; their names only serve
// look-up. After Command::Execute an output parameter's Value holds what the database put out.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ado/constants.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace kalvune::ado {

class Parameter : public Object {
 public:
  Parameter() = default;
  Parameter(Text name, DataTypeEnum type, ParameterDirectionEnum direction, std::int32_t size,
            Variant value)
      : name_(std::move(name)),
        type_(type),
        direction_(direction),
        size_(size),
        value_(std::move(value)) {}

  const Text& Name() const { return name_; }
  void set_name(Text name) { name_ = std::move(name); }
  DataTypeEnum Type() const { return type_; }
  void set_type(DataTypeEnum type) { type_ = type; }
  ParameterDirectionEnum Direction() const { return direction_; }
  void set_direction(ParameterDirectionEnum direction) { direction_ = direction; }
  std::int32_t Size() const { return size_; }
  void set_size(std::int32_t size) { size_ = size; }
  const Variant& Value() const { return value_; }
  void set_value(Variant value) { value_ = std::move(value); }

  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Parameter"; }

 private:
  Text name_;
  DataTypeEnum type_ = adEmpty;
  ParameterDirectionEnum direction_ = adParamInput;
  std::int32_t size_ = 0;
  Variant value_;
};

class Parameters : public Object {
 public:
  // Raises error::kObjectRequired (424) for no parameter.
  void Append(Ref<Parameter> parameter);
  // By position from 0 or by name; raises error::kItemNotFound (3265) when there is none.
  void Delete(const Variant& index);
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  Ref<Parameter> Item(const Variant& index) const;
  Ref<Parameter> Item(const char16_t* name) const { return Item(Variant(name)); }

  const std::vector<Ref<Parameter>>& items() const { return items_; }

  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Parameters"; }

 private:
  std::size_t PositionOf(const Variant& index) const;

  std::vector<Ref<Parameter>> items_;
};

}  // namespace kalvune::ado
