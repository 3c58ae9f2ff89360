/*
 * Backs the late-bound side of CZB: a declaration built once maps each of the six property names
 * to an accessor over the record's typed getter and setter. Typed calls and calls through Invoke
 * therefore read and write the same fields. FromGroup fills a new record from one indicator group.
 */
#include "shell/zb.h"

#include "shell/component_classes.h"

namespace kalvune {

namespace {

bool IsWrite(CallKind kind) { return kind == CallKind::kPropertyPut; }

// A property over a getter and a setter: a read returns the stored value, a write converts the
// last argument with `convert` and stores it.
template <class Value, class Get, class Set, class Convert>
com::ClassDeclaration<CZB>::Handler Accessor(Get get, Set set, Convert convert) {
  // A write converts only the last argument, and it does so before the setter runs, so a failed
  // conversion raises and leaves the field as it was. A write returns Empty.
  return [get, set, convert](CZB& self, CallKind kind, Arguments args) -> Variant {
    if (IsWrite(kind)) {
      (self.*set)(Value(convert(args.back())));
      return {};
    }
    return Variant((self.*get)());
  };
}

}  // namespace

CZB::CZB() : live_(ComponentObjects()) {}
CZB::~CZB() = default;

// ClassID is not set here and keeps the zero it had at construction.
Ref<CZB> CZB::FromGroup(const IndicatorGroup& group) {
  Ref<CZB> record = New<CZB>();
  record->SetID(group.id);
  record->SetName(group.name);
  record->SetDescription(group.description);
  record->SetStyle(group.style);
  record->SetFormular(group.formula);
  return record;
}

const com::ClassDeclaration<CZB>& CZB::Declaration() {
  // Built on the first call and shared by every record.
  static const auto declaration =
      com::ClassDeclaration<CZB>(u"CZB", u"_CZB")
          .Property(u"ID", VarType::kInt32, Accessor<std::int32_t>(&CZB::ID, &CZB::SetID, ToInt32))
          .Property(u"Name", VarType::kText, Accessor<Text>(&CZB::Name, &CZB::SetName, ToText))
          .Property(u"Description", VarType::kText,
                    Accessor<Text>(&CZB::Description, &CZB::SetDescription, ToText))
          .Property(u"Style", VarType::kInt32,
                    Accessor<std::int32_t>(&CZB::Style, &CZB::SetStyle, ToInt32))
          .Property(u"Formular", VarType::kText,
                    Accessor<Text>(&CZB::Formular, &CZB::SetFormular, ToText))
          .Property(u"ClassID", VarType::kInt32,
                    Accessor<std::int32_t>(&CZB::ClassID, &CZB::SetClassID, ToInt32));
  return declaration;
}

Variant CZB::Invoke(TextView member, CallKind kind, Arguments args) {
  return Declaration().Invoke(*this, member, kind, args);
}

}  // namespace kalvune
