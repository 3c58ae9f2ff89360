// CUserZBInfo: the indicator groups of a user, their values, and HTML rows of both the groups and
// the stored indicators. Created by ProgID "Kalvune.CUserZBInfo"; one method per request.
//
// Every method that works on the database first builds a new request context from sDsn, the
// connection-property string (see context/parse.h), and leaves it on the object afterwards. The
// work is done by the indicator services (indicators/); this class declares the members.
#pragma once

#include <cstdint>

#include "context/request_context.h"
#include "platform/com/class_declaration.h"
#include "platform/com/object_counter.h"

namespace kalvune {

class CUserZBInfo : public Object {
 public:
  CUserZBInfo();
  ~CUserZBInfo() override;

  // The user's indicator groups (report groups of style 4 or 5): a Collection of CZB records in
  // the order the database returns them. Raises every failure: the argument checks' errors for a
  // blank sDsn or a negative UserID, then those of the request context and the database.
  Variant GetUserZB(TextView sDsn, std::int32_t UserID);

  // One table row per group of GetUserZB, with the group's value from GetZBResult. Never raises:
  // a failure of the group list makes the result the error's description (HTML-escaped).
  Variant GetUserZBHTML(TextView sDsn, std::int32_t UserID);

  // The value of the indicator group's formula, computed by the formula calculator
  // ("Fornex.ExpRep"). Never raises: no value gives the translated "没有数据", any failure the
  // translated "计算错误,请重试". Tells the object context that the work is done before the
  // request context is built.
  Variant GetZBResult(TextView sDsn, std::int32_t ZBID);

  // One table row per stored indicator of t_qy_ZB, once the report-rights component
  // ("Pelmar.PelmarInfo") has granted the user of sDsn access. Never raises: a refusal or a
  // failure gives the empty row "<tr><td>&nbsp;</td></tr>", no indicator the row of the
  // translated "没有指标.请使用指标重算功能.".
  Text GetZBHTML(TextView sDsn);

  const RequestContext& request_context() const { return context_; }

  static const com::ClassDeclaration<CUserZBInfo>& Declaration();

  // Late-bound: the four methods above, arguments converted by the automation rules.
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"CUserZBInfo"; }

 private:
  com::ObjectCounter::Token live_;
  RequestContext context_;
};

}  // namespace kalvune
