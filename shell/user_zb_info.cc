/*
 * Implements CUserZBInfo's four public methods by passing the object's request context and the
 * arguments to the indicator functions, and declares those methods for late-bound calls. Each
 * object counts as a live object of the module while it exists. Invoke looks the member up in the
 * shared declaration, which converts the arguments and calls the matching method.
 */
#include "shell/user_zb_info.h"

#include "indicators/evaluation.h"
#include "indicators/group_rows.h"
#include "indicators/stored_indicator_rows.h"
#include "indicators/user_groups.h"
#include "platform/automation/collection.h"
#include "shell/component_classes.h"
#include "shell/declared_parameters.h"
#include "shell/zb.h"

namespace kalvune {

// Holding live_ keeps the module's object count raised for the object's whole life.
CUserZBInfo::CUserZBInfo() : live_(ComponentObjects()) {}
CUserZBInfo::~CUserZBInfo() = default;

Variant CUserZBInfo::GetUserZB(TextView sDsn, std::int32_t UserID) {
  Ref<Collection> records = New<Collection>();
  for (const IndicatorGroup& group : ListUserGroups(context_, sDsn, UserID)) {
    // Each group becomes a CZB record; the records count as live objects of the module, so they
    // keep it loaded while the caller holds them.
    records->Add(Variant(CZB::FromGroup(group)));
  }
  return Variant(records);
}

Variant CUserZBInfo::GetUserZBHTML(TextView sDsn, std::int32_t UserID) {
  return RenderUserGroupRows(context_, sDsn, UserID);
}

Variant CUserZBInfo::GetZBResult(TextView sDsn, std::int32_t ZBID) {
  // The context is completed before the request context is built, unlike in CZBResult, so failures
  // in building it still leave the context complete.
  return EvaluateIndicator(context_, sDsn, ZBID, CompletionPoint::kBeforeContext);
}

Text CUserZBInfo::GetZBHTML(TextView sDsn) { return RenderStoredIndicatorRows(context_, sDsn); }

const com::ClassDeclaration<CUserZBInfo>& CUserZBInfo::Declaration() {
  using Self = CUserZBInfo;
  // The declaration is built once on first use and shared by all objects; each entry converts its
  // arguments to text or a 32-bit integer before calling.
  static const auto declaration =
      com::ClassDeclaration<Self>(u"CUserZBInfo", u"_CUserZBInfo", Text(kUserZBInfoProgId),
                                  Text(kUserZBInfoClassId))
          .Method(u"GetUserZB", {PropertyStringParameter(), Int32Parameter(u"UserID")},
                  VarType::kVariant,
                  [](Self& self, CallKind, Arguments args) {
                    return self.GetUserZB(ToText(args[0]), ToInt32(args[1]));
                  })
          .Method(u"GetUserZBHTML", {PropertyStringParameter(), Int32Parameter(u"UserID")},
                  VarType::kVariant,
                  [](Self& self, CallKind, Arguments args) {
                    return self.GetUserZBHTML(ToText(args[0]), ToInt32(args[1]));
                  })
          .Method(u"GetZBResult", {PropertyStringParameter(), Int32Parameter(u"ZBID")},
                  VarType::kVariant,
                  [](Self& self, CallKind, Arguments args) {
                    return self.GetZBResult(ToText(args[0]), ToInt32(args[1]));
                  })
          .Method(u"GetZBHTML", {PropertyStringParameter()}, VarType::kText,
                  [](Self& self, CallKind, Arguments args) {
                    return Variant(self.GetZBHTML(ToText(args[0])));
                  });
  return declaration;
}

Variant CUserZBInfo::Invoke(TextView member, CallKind kind, Arguments args) {
  return Declaration().Invoke(*this, member, kind, args);
}

}  // namespace kalvune
