// How the indicator services read the database: every statement on a new connection of the
// request context's data source, through a client-side cursor whose record count is exact.
#pragma once

#include "context/request_context.h"
#include "platform/ado/recordset.h"

namespace kalvune {

// Makes a new connection of the context's data source the active connection of `records`, then
// opens `records` on `statement` with cursor type, lock type and options left unspecified.
void OpenRecords(const RequestContext& context, const Ref<ado::Recordset>& records,
                 TextView statement);

// The value of the named field in the current row.
Variant FieldValue(const Ref<ado::Recordset>& records, TextView name);

// The value as text, with a null read as the empty text.
Text TextOrEmpty(const Variant& value);

}  // namespace kalvune
