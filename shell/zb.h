// CZB: the record of one indicator group, as GetUserZB lists them. Six properties, each plain
// storage that returns what was last written. Only the component creates records: the class has
// no factory and no ProgID.
#pragma once

#include <cstdint>

#include "indicators/user_groups.h"
#include "platform/automation/dispatch.h"
#include "platform/com/class_declaration.h"
#include "platform/com/object_counter.h"

namespace kalvune {

class CZB : public Object {
 public:
  CZB();
  ~CZB() override;

  // The record of a group as GetUserZB lists it: ClassID stays 0.
  static Ref<CZB> FromGroup(const IndicatorGroup& group);

  std::int32_t ID() const { return id_; }  // FRptGroupID
  void SetID(std::int32_t value) { id_ = value; }
  const Text& Name() const { return name_; }  // FRptGroupName
  void SetName(Text value) { name_ = std::move(value); }
  const Text& Description() const { return description_; }  // Fdescription
  void SetDescription(Text value) { description_ = std::move(value); }
  std::int32_t Style() const { return style_; }  // FRptStyle: 4 or 5
  void SetStyle(std::int32_t value) { style_ = value; }
  const Text& Formular() const { return formular_; }  // FFormular: the formula text
  void SetFormular(Text value) { formular_ = std::move(value); }
  std::int32_t ClassID() const { return class_id_; }  // never filled by the component
  void SetClassID(std::int32_t value) { class_id_ = value; }

  static const com::ClassDeclaration<CZB>& Declaration();

  // Late-bound: the six properties, read and write (values converted by the automation rules).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"CZB"; }

 private:
  com::ObjectCounter::Token live_;
  std::int32_t id_ = 0;
  Text name_;
  Text description_;
  std::int32_t style_ = 0;
  Text formular_;
  std::int32_t class_id_ = 0;
};

}  // namespace kalvune
