// The current row of a recordset as a dictionary, the form in which the metadata caches keep rows
// in the shared property store and the shared procedures hand them out.
#pragma once

#include "platform/ado/recordset.h"
#include "platform/automation/value_dictionary.h"

namespace kalvune {

// The current row as a dictionary: each field's value (Null for a database NULL) under the
// field's name as the provider reports it, in field order. When two fields share a name the later
// one wins. The recordset is not moved; at BOF or EOF the field read raises 3021.
Ref<ValueDictionary> RowToDictionary(const Ref<ado::Recordset>& recordset);

}  // namespace kalvune
