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

#include "metadata/data_source_properties.h"
#include "platform/automation/value_dictionary.h"

namespace kalvune::complus {
class SharedPropertyGroup;
}  // namespace kalvune::complus

namespace kalvune {

class DataTypeCatalogue {
 public:
  explicit DataTypeCatalogue(DataSourcePropertiesRef source);

  // Fills `group` from t_DataTypeInfo, read over a connection of its own on the property
  // string's ConnectString. A later row with the same FDataType replaces the earlier one.
  void LoadDataTypeInfo(const Ref<complus::SharedPropertyGroup>& group);

  // The type name for a declaration, e.g. "decimal(18,4)", with the scale fitted to the type's
  // limits; empty when precision exceeds the type's maximum (then nothing is changed). For a type
  // without precision the name is FTypeName as it stands and precision and scale become 0.
  // actual_size is FActualSize, or the resulting precision when the row has none.
  Text GetTypeName(std::int32_t data_type, std::int32_t& precision, std::int32_t& scale,
                   std::int32_t& actual_type, std::int32_t& actual_size, std::int32_t& bind_type);
  // The actual type code, with scale fitted as GetTypeName fits it; 0 when precision exceeds
  // the type's maximum (then nothing is changed). actual_size is FActualSize, or precision.
  std::int32_t GetActualType(std::int32_t data_type, std::int32_t precision, std::int32_t& scale,
                             std::int32_t& actual_size, std::int32_t& bind_type);
  // The row's FBindType.
  std::int32_t GetBindType(std::int32_t data_type);

 private:
  // The row of a data type code, loading the catalogue first when it is not loaded yet. A code
  // without a row raises the store's error for an absent property.
  Ref<ValueDictionary> GetDataTypeRow(std::int32_t data_type);

  Text GroupName() const;

  DataSourcePropertiesRef source_;
};

}  // namespace kalvune
