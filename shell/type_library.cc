#include "shell/type_library.h"

#include "shell/component_classes.h"

namespace kalvune {

namespace {

using com::MemberKind;

com::Member Method(Text name, std::vector<com::Parameter> params, VarType result) {
  return com::Member{std::move(name), MemberKind::kMethod, std::move(params), result};
}

// A property's read, then its write: the order of the table of methods.
void AddProperty(com::Interface& interface, Text name, VarType type) {
  interface.members.push_back(com::Member{name, MemberKind::kPropertyGet, {}, type});
  interface.members.push_back(
      com::Member{std::move(name), MemberKind::kPropertyPut, {{u"vNewValue", type}}});
}

com::TypeLibrary Build() {
  const com::Parameter dsn{u"sDsn", VarType::kText};
  com::Interface user_zb_info{u"_CUserZBInfo", {}};
  user_zb_info.members = {
      Method(u"GetUserZB", {dsn, {u"UserID", VarType::kInt32}}, VarType::kVariant),
      Method(u"GetUserZBHTML", {dsn, {u"UserID", VarType::kInt32}}, VarType::kVariant),
      Method(u"GetZBResult", {dsn, {u"ZBID", VarType::kInt32}}, VarType::kVariant),
      Method(u"GetZBHTML", {dsn}, VarType::kText),
  };
  com::Interface zb{u"_CZB", {}};
  AddProperty(zb, u"ID", VarType::kInt32);
  AddProperty(zb, u"Name", VarType::kText);
  AddProperty(zb, u"Description", VarType::kText);
  AddProperty(zb, u"Style", VarType::kInt32);
  AddProperty(zb, u"Formular", VarType::kText);
  AddProperty(zb, u"ClassID", VarType::kInt32);
  com::Interface zb_result{u"_CZBResult", {}};
  zb_result.members = {
      Method(u"GetZBResult", {dsn, {u"ZBID", VarType::kInt32}}, VarType::kVariant),
  };

  com::TypeLibrary library;
  library.name = u"Kalvune";
  library.major = 1;
  library.minor = 0;
  library.interfaces = {std::move(user_zb_info), std::move(zb), std::move(zb_result)};
  library.classes = {
      {u"CUserZBInfo", Text(kUserZBInfoProgId), u"_CUserZBInfo", true},
      {u"CZB", u"", u"_CZB", false},
      {u"CZBResult", Text(kZBResultProgId), u"_CZBResult", true},
  };
  return library;
}

}  // namespace

const com::TypeLibrary& KalvuneTypeLibrary() {
  static const com::TypeLibrary library = Build();
  return library;
}

}  // namespace kalvune
