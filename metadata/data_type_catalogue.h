// DataTypeCatalogue: turns a requested column type (data type code, precision, scale) into the
// declaration, actual type, binding type and size that the DBMS uses, from t_DataTypeInfo.
//
// The table is read once per DBMS name and version and process into the data type group of the
// shared property store, named "DBMS Name" & "DBMS Version" & "DataTypeInfo": one property per
// row at the position of its FDataType, holding the row as a dictionary, and beside them the
// named property "Loaded". The catalogue counts as loaded only once "Loaded" exists, which only a
// complete load creates: a failed load raises to its caller and the next look-up loads again, and
// a look-up that arrives while another thread loads waits for that load.
#pragma once

#include <cstdint>

#include "context/parse.h"
#include "platform/automation/value_dictionary.h"

namespace kalvune::complus {
class SharedPropertyGroup;
}  // namespace kalvune::complus

namespace kalvune {

class DataTypeCatalogue {
 public:
  explicit DataTypeCatalogue(Ref<CParse> parse);

  // Fills `spmGroup` from t_DataTypeInfo, read over a connection of its own on the property
  // string's ConnectString. A later row with the same FDataType replaces the earlier one.
  void LoadDataTypeInfo(const Ref<complus::SharedPropertyGroup>& spmGroup);

  // The type name for a declaration, e.g. "decimal(18,4)", with the scale fitted to the type's
  // limits; empty when Precision exceeds the type's maximum (then nothing is changed). For a type
  // without precision the name is FTypeName as it stands and Precision and nScale become 0.
  // ActualSize is FActualSize, or the resulting Precision when the row has none.
  Text GetTypeName(std::int32_t DataType, std::int32_t& Precision, std::int32_t& nScale,
                   std::int32_t& ActualType, std::int32_t& ActualSize, std::int32_t& BindType);
  // The actual type code, with nScale fitted as GetTypeName fits it; 0 when Precision exceeds
  // the type's maximum (then nothing is changed). ActualSize is FActualSize, or Precision.
  std::int32_t GetActualType(std::int32_t DataType, std::int32_t Precision, std::int32_t& nScale,
                             std::int32_t& ActualSize, std::int32_t& BindType);
  // The row's FBindType.
  std::int32_t GetBindType(std::int32_t DataType);

 private:
  // The row of a data type code, loading the catalogue first when it is not loaded yet. A code
  // without a row raises the store's error for an absent property.
  Ref<ValueDictionary> GetDataTypeRow(std::int32_t DataType);

  Text GroupName() const;

  Ref<CParse> parse_;
};

}  // namespace kalvune
