#include "metadata/data_type_catalogue.h"

#include "metadata/row_dictionary.h"
#include "platform/ado/recordset.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/complus/shared_property_group_manager.h"
#include "platform/complus/shared_property_store.h"

namespace kalvune {

namespace {

constexpr TextView kCatalogueStatement = u"select * from t_DataTypeInfo";
// The rows sit at the positions of their codes; this named property beside them marks the
// catalogue complete.
constexpr TextView kLoadedProperty = u"Loaded";

// Fits scale into the row's scale limits, the minimum last so that it wins over a smaller
// maximum. False, with nothing changed, when precision is above the row's maximum precision.
bool FitToLimits(const ValueDictionary& row, std::int32_t precision, std::int32_t& scale) {
  const Variant max_precision = row.Item(u"FMaxPrecision");
  if (!max_precision.IsNull() && precision > ToDouble(max_precision)) return false;
  const Variant max_scale = row.Item(u"FMaxScale");
  if (!max_scale.IsNull() && scale > ToDouble(max_scale)) scale = ToInt32(max_scale);
  const Variant min_scale = row.Item(u"FMinScale");
  if (!min_scale.IsNull() && scale < ToDouble(min_scale)) scale = ToInt32(min_scale);
  return true;
}

// The actual size of a row: FActualSize, or the given precision when the row has none.
std::int32_t ActualSizeOf(const ValueDictionary& row, std::int32_t precision) {
  const Variant actual_size = row.Item(u"FActualSize");
  return actual_size.IsNull() ? precision : ToInt32(actual_size);
}

}  // namespace

DataTypeCatalogue::DataTypeCatalogue(DataSourcePropertiesRef source) : source_(std::move(source)) {}

Text DataTypeCatalogue::GroupName() const {
  return source_->DbmsName() + source_->DbmsVersion() + u"DataTypeInfo";
}

void DataTypeCatalogue::LoadDataTypeInfo(const Ref<complus::SharedPropertyGroup>& group) {
  auto rows = New<ado::Recordset>();
  rows->set_cursor_location(ado::adUseClient);
  rows->Open(kCatalogueStatement, Variant(source_->ConnectString()));
  while (!rows->eof()) {
    const std::int32_t data_type = ToInt32(rows->Fields()->Item(TextView(u"FDataType"))->Value());
    bool exists = false;
    group->CreatePropertyByPosition(data_type, exists)->SetValue(Variant(RowToDictionary(rows)));
    rows->MoveNext();
  }
}

Ref<ValueDictionary> DataTypeCatalogue::GetDataTypeRow(std::int32_t data_type) {
  auto manager = Cast<complus::SharedPropertyGroupManager>(
      com::CreateObject(complus::kSharedPropertyGroupManagerProgId));
  bool exists = false;
  const Ref<complus::SharedPropertyGroup> group = manager->CreatePropertyGroup(
      GroupName(), complus::kLockSetGet, complus::kReleaseProcess, exists);
  // Whether the group existed says nothing about whether its load finished. The mark is made by
  // the load itself through the store's create-if-absent: readers that arrive meanwhile wait for
  // it, and a load that raises leaves the mark absent, so the next reader loads again.
  group->CreatePropertyWithValue(
      kLoadedProperty,
      [&] {
        LoadDataTypeInfo(group);
        return Variant(true);
      },
      exists);
  return ToObjectOf<ValueDictionary>(group->PropertyByPosition(data_type)->Value());
}

Text DataTypeCatalogue::GetTypeName(std::int32_t data_type, std::int32_t& precision,
                                    std::int32_t& scale, std::int32_t& actual_type,
                                    std::int32_t& actual_size, std::int32_t& bind_type) {
  const Ref<ValueDictionary> row = GetDataTypeRow(data_type);
  const Text type_name = ToText(row->Item(u"FTypeName"));
  if (!FitToLimits(*row, precision, scale)) return Text();

  Text name;
  const bool has_precision = !row->Item(u"FMaxPrecision").IsNull();
  if (!has_precision) {
    name = type_name;
    precision = 0;
    scale = 0;
  } else {
    // The precision and scale go between the first "(" and the first ")" of the name, replacing
    // whatever stood there; a name without "(" gets them appended.
    const bool has_scale = !row->Item(u"FMaxScale").IsNull();
    Text numbers = DecimalText(precision);
    if (has_scale) numbers += u"," + DecimalText(scale);
    const std::size_t open = type_name.find(u'(');
    if (open == Text::npos) {
      name = type_name + u"(" + numbers + u")";
    } else {
      const std::size_t close = type_name.find(u')');
      const std::size_t rest = close == Text::npos ? open + 1 : close + 1;
      name = type_name.substr(0, open + 1) + numbers + u")" + type_name.substr(rest);
    }
  }
  actual_type = ToInt32(row->Item(u"FActualType"));
  bind_type = ToInt32(row->Item(u"FBindType"));
  actual_size = ActualSizeOf(*row, precision);
  return name;
}

std::int32_t DataTypeCatalogue::GetActualType(std::int32_t data_type, std::int32_t precision,
                                              std::int32_t& scale, std::int32_t& actual_size,
                                              std::int32_t& bind_type) {
  const Ref<ValueDictionary> row = GetDataTypeRow(data_type);
  if (!FitToLimits(*row, precision, scale)) return 0;
  bind_type = ToInt32(row->Item(u"FBindType"));
  actual_size = ActualSizeOf(*row, precision);
  return ToInt32(row->Item(u"FActualType"));
}

std::int32_t DataTypeCatalogue::GetBindType(std::int32_t data_type) {
  return ToInt32(GetDataTypeRow(data_type)->Item(u"FBindType"));
}

}  // namespace kalvune
