/*
 * Exposes the single late-bound method GetZBResult. It hands the object's own request context to
 * EvaluateIndicator, so the context built for the call stays on the object afterwards.
 */
#include "shell/zb_result.h"

#include "indicators/evaluation.h"
#include "shell/component_classes.h"
#include "shell/declared_parameters.h"

namespace kalvune {

CZBResult::CZBResult() : live_(ComponentObjects()) {}
CZBResult::~CZBResult() = default;

Variant CZBResult::GetZBResult(TextView sDsn, std::int32_t ZBID) {
  return EvaluateIndicator(context_, sDsn, ZBID, CompletionPoint::kAfterContext);
}

const com::ClassDeclaration<CZBResult>& CZBResult::Declaration() {
  static const auto declaration =
      com::ClassDeclaration<CZBResult>(u"CZBResult", u"_CZBResult", Text(kZBResultProgId),
                                       Text(kZBResultClassId))
          .Method(u"GetZBResult", {PropertyStringParameter(), Int32Parameter(u"ZBID")},
                  VarType::kVariant, [](CZBResult& self, CallKind, Arguments args) {
                    // Arguments are taken by position: the first is converted to text, the second
                    // to a 32-bit integer.
                    return self.GetZBResult(ToText(args[0]), ToInt32(args[1]));
                  });
  return declaration;
}

Variant CZBResult::Invoke(TextView member, CallKind kind, Arguments args) {
  return Declaration().Invoke(*this, member, kind, args);
}

}  // namespace kalvune
