#include "shell/zb_result.h"

namespace kalvune {

namespace {

const MemberTable<CZBResult>& Members() {
  static const MemberTable<CZBResult> table = [] {
    MemberTable<CZBResult> t;
    t.Method(u"GetZBResult", 2, [](CZBResult& self, CallKind, Arguments args) {
      return self.GetZBResult(ToText(args[0]), ToInt32(args[1]));
    });
    return t;
  }();
  return table;
}

}  // namespace

CZBResult::CZBResult() = default;
CZBResult::~CZBResult() = default;

Variant CZBResult::Invoke(TextView member, CallKind kind, Arguments args) {
  return Members().Invoke(*this, member, kind, args);
}

}  // namespace kalvune
