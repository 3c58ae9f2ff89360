/*
 * Reads a user's indicator groups into plain IndicatorGroup values. It checks the arguments,
 * rebuilds the context, builds the same statement that GetUserZB uses and copies each row. Every
 * failure raises to the caller.
 */
#include "indicators/user_groups.h"

#include "indicators/argument_checks.h"
#include "indicators/record_access.h"

namespace kalvune {

namespace {

Text UserGroupStatement(std::int32_t user_id) {
  Text statement;
  statement += u"Select FRptGroupID,FRptGroupName,Fdescription,";
  statement += u"FRptStyle,FFormular from t_qy_RptGroup ";
  statement += u" where (FRptStyle=4 or FRptStyle=5) and (FRptGroupID in ";
  statement += u" (Select FRptGroupID from t_qy_UserRptGroup ";
  statement += u" where FUserID=";
  // CheckUserID raises on a negative id, so only ids of 0 or more reach this line.
  statement += DecimalText(user_id);
  statement += u"))";
  return statement;
}

}  // namespace

std::vector<IndicatorGroup> ListUserGroups(RequestContext& context, TextView props,
                                           std::int32_t user_id) {
  CheckConnectString(props);
  CheckUserID(user_id);
  // This must come before OpenRecords, which takes its connection from the context.
  context.OpenContext(props);
  // Released, with its connection, before the function returns; it is not closed explicitly.
  Ref<ado::Recordset> records = New<ado::Recordset>();
  OpenRecords(context, records, UserGroupStatement(user_id));
  std::vector<IndicatorGroup> groups;
  // With no rows, the answer is an empty vector.
  if (records->RecordCount() <= 0) return groups;
  records->MoveFirst();
  while (!records->eof()) {
    IndicatorGroup group;
    group.id = ToInt32(FieldValue(records, u"FRptGroupID"));
    group.name = ToText(FieldValue(records, u"FRptGroupName"));
    // A null description or formula becomes empty text, while name, id and style are converted
    // directly.
    group.description = TextOrEmpty(FieldValue(records, u"Fdescription"));
    group.style = ToInt32(FieldValue(records, u"FRptStyle"));
    group.formula = TextOrEmpty(FieldValue(records, u"FFormular"));
    groups.push_back(std::move(group));
    records->MoveNext();
  }
  return groups;
}

}  // namespace kalvune
