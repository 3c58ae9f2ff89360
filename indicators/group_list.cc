// The indicator groups of a user.
#include "indicators/record_access.h"
#include "shell/check.h"
#include "shell/user_zb_info.h"
#include "shell/zb.h"

namespace kalvune {

// Checks both arguments, rebuilds context_ from sDsn and answers a Collection of CZB objects.
// There is no error handler here, so every failure raises to the caller.
Variant CUserZBInfo::GetUserZB(TextView sDsn, std::int32_t UserID) {
  CheckConnectString(sDsn);
  CheckUserID(UserID);
  // This must come before OpenUserGroupRecords, which takes its connection from context_.
  context_.OpenContext(sDsn);
  Ref<Collection> groups;
  {
    // Released, with its connection, before the method returns; it is not closed explicitly.
    Ref<ado::Recordset> records = New<ado::Recordset>();
    OpenUserGroupRecords(UserID, records);
    groups = BuildGroupCollection(records);
  }
  return Variant(groups);
}

void CUserZBInfo::OpenUserGroupRecords(std::int32_t UserID, const Ref<ado::Recordset>& records) {
  Text statement;
  statement += u"Select FRptGroupID,FRptGroupName,Fdescription,";
  statement += u"FRptStyle,FFormular from t_qy_RptGroup ";
  // Only groups of style 4 or 5 that t_qy_UserRptGroup assigns to the user are selected. The
  // leading spaces keep the joined fragments apart.
  statement += u" where (FRptStyle=4 or FRptStyle=5) and (FRptGroupID in ";
  statement += u" (Select FRptGroupID from t_qy_UserRptGroup ";
  statement += u" where FUserID=";
  statement += DecimalText(UserID);
  statement += u"))";
  OpenRecords(context_, records, statement);
}

Ref<Collection> CUserZBInfo::BuildGroupCollection(const Ref<ado::Recordset>& records) {
  Ref<Collection> groups = New<Collection>();
  // With no rows, the answer is an empty collection rather than an error.
  if (records->RecordCount() <= 0) return groups;
  records->MoveFirst();
  while (!records->eof()) {
    Ref<CZB> group = New<CZB>();
    group->SetID(ToInt32(FieldValue(records, u"FRptGroupID")));
    group->SetName(ToText(FieldValue(records, u"FRptGroupName")));
    // A null description or formula becomes empty text. Name, id and style are converted without
    // any null check.
    group->SetDescription(TextOrEmpty(FieldValue(records, u"Fdescription")));
    group->SetStyle(ToInt32(FieldValue(records, u"FRptStyle")));
    group->SetFormular(TextOrEmpty(FieldValue(records, u"FFormular")));
    // Groups are added in the order the database returns them.
    groups->Add(Variant(group));
    records->MoveNext();
  }
  return groups;
}

}  // namespace kalvune
