#include "shell/zb.h"

namespace kalvune {

namespace {

bool IsWrite(CallKind kind) { return kind == CallKind::kPropertyPut; }

// A property over a getter and a setter: a read returns the stored value, a write converts the
// last argument with `convert` and stores it.
template <class Value, class Get, class Set, class Convert>
MemberTable<CZB>::Handler Accessor(Get get, Set set, Convert convert) {
  return [get, set, convert](CZB& self, CallKind kind, Arguments args) -> Variant {
    if (IsWrite(kind)) {
      (self.*set)(Value(convert(args.back())));
      return {};
    }
    return Variant((self.*get)());
  };
}

const MemberTable<CZB>& Members() {
  static const MemberTable<CZB> table = [] {
    MemberTable<CZB> t;
    t.Property(u"ID", 0, Accessor<std::int32_t>(&CZB::ID, &CZB::SetID, ToInt32));
    t.Property(u"Name", 0, Accessor<Text>(&CZB::Name, &CZB::SetName, ToText));
    t.Property(u"Description", 0, Accessor<Text>(&CZB::Description, &CZB::SetDescription, ToText));
    t.Property(u"Style", 0, Accessor<std::int32_t>(&CZB::Style, &CZB::SetStyle, ToInt32));
    t.Property(u"Formular", 0, Accessor<Text>(&CZB::Formular, &CZB::SetFormular, ToText));
    t.Property(u"ClassID", 0, Accessor<std::int32_t>(&CZB::ClassID, &CZB::SetClassID, ToInt32));
    return t;
  }();
  return table;
}

}  // namespace

Variant CZB::Invoke(TextView member, CallKind kind, Arguments args) {
  return Members().Invoke(*this, member, kind, args);
}

}  // namespace kalvune
