// CZBResult: the value of one indicator group. Created by ProgID "Kalvune.CZBResult".
#pragma once

#include <cstdint>

#include "context/request_context.h"
#include "platform/com/class_declaration.h"
#include "platform/com/object_counter.h"

namespace kalvune {

class CZBResult : public Object {
 public:
  CZBResult();
  ~CZBResult() override;

  // As CUserZBInfo::GetZBResult, except that the object context hears that the work is done
  // only after the request context has been built.
  Variant GetZBResult(TextView sDsn, std::int32_t ZBID);

  const RequestContext& request_context() const { return context_; }

  static const com::ClassDeclaration<CZBResult>& Declaration();

  // Late-bound: GetZBResult(sDsn, ZBID).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"CZBResult"; }

 private:
  com::ObjectCounter::Token live_;
  RequestContext context_;
};

}  // namespace kalvune
