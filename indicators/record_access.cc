/*
 * Helpers for reading one statement through ADO. They open a recordset on the request context's
 * data source, read a field of the current row, and read a null as empty text.
 */
#include "indicators/record_access.h"

namespace kalvune {

void OpenRecords(const RequestContext& context, const Ref<ado::Recordset>& records,
                 TextView statement) {
  // The connection must be set before Open, which uses it for the statement.
  records->set_active_connection(context.RequestSource()->Connection());
  records->Open(statement, Variant(), ado::adOpenUnspecified, ado::adLockUnspecified,
                ado::adCmdUnspecified);
}

Variant FieldValue(const Ref<ado::Recordset>& records, TextView name) {
  return records->Fields()->Item(name)->Value();
}

// This is the same null-to-empty rule that JoinedText applies to joined values.
Text TextOrEmpty(const Variant& value) { return value.IsNull() ? Text() : ToText(value); }

}  // namespace kalvune
