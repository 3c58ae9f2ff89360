#include "shell/user_zb_info.h"

namespace kalvune {

namespace {

const MemberTable<CUserZBInfo>& Members() {
  static const MemberTable<CUserZBInfo> table = [] {
    MemberTable<CUserZBInfo> t;
    t.Method(u"GetUserZB", 2, [](CUserZBInfo& self, CallKind, Arguments args) {
      return self.GetUserZB(ToText(args[0]), ToInt32(args[1]));
    });
    t.Method(u"GetUserZBHTML", 2, [](CUserZBInfo& self, CallKind, Arguments args) {
      return self.GetUserZBHTML(ToText(args[0]), ToInt32(args[1]));
    });
    t.Method(u"GetZBResult", 2, [](CUserZBInfo& self, CallKind, Arguments args) {
      return self.GetZBResult(ToText(args[0]), ToInt32(args[1]));
    });
    t.Method(u"GetZBHTML", 1, [](CUserZBInfo& self, CallKind, Arguments args) {
      return Variant(self.GetZBHTML(ToText(args[0])));
    });
    return t;
  }();
  return table;
}

}  // namespace

CUserZBInfo::CUserZBInfo() = default;
CUserZBInfo::~CUserZBInfo() = default;

Variant CUserZBInfo::Invoke(TextView member, CallKind kind, Arguments args) {
  return Members().Invoke(*this, member, kind, args);
}

}  // namespace kalvune
