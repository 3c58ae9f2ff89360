/*
 * Copies a recordset's current row into a new dictionary, one entry per field keyed by that
 * field's name, in field order.
 */
#include "metadata/row_dictionary.h"

namespace kalvune {

Ref<ValueDictionary> RowToDictionary(const Ref<ado::Recordset>& recordset) {
  auto row = New<ValueDictionary>();
  const Ref<ado::Fields> fields = recordset->Fields();
  for (std::int32_t i = 0; i < fields->Count(); ++i) {
    const Ref<ado::Field> field = fields->Item(i);
    row->SetItem(field->Name(), field->Value());
  }
  return row;
}

}  // namespace kalvune
