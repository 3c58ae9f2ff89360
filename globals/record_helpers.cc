#include "globals/record_helpers.h"

#include <limits>

#include "platform/ado/command.h"
#include "platform/ado/recordset.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/complus/shared_property_group_manager.h"
#include "platform/complus/shared_property_store.h"

namespace kalvune::globals {

namespace {

constexpr TextView kProfileGroup = u"CachedProfiles";

// The runtime's InStr with a binary comparison, from position 1: 0 when `text` is empty or the
// needle is absent, 1 for an empty needle.
std::size_t FindFrom1(TextView text, TextView needle) {
  if (text.empty()) return 0;
  const std::size_t found = text.find(needle);
  return found == TextView::npos ? 0 : found + 1;
}

}  // namespace

Ref<ValueList> RowsToList(const Ref<ado::Recordset>& recordset) {
  auto rows = New<ValueList>();
  while (!recordset->eof()) {
    rows->Add(RowToDictionary(recordset));
    recordset->MoveNext();
  }
  return rows;
}

void ClearParameters(const Ref<ado::Command>& command) {
  const Ref<ado::Parameters> parameters = command->Parameters();
  while (parameters->Count() != 0) parameters->Delete(0);
}

void InsertListItem(const Ref<ValueList>& list, std::int32_t position, const Ref<Object>& item) {
  const std::int32_t last = list->LastIndex();
  list->Add(list->Item(last));
  for (std::int32_t i = list->LastIndex() - 1; i >= position + 1; --i) {
    list->SetItem(i, ToObject(list->Item(i - 1)));
  }
  list->SetItem(position, item);
}

void CacheProfileValue(TextView section, TextView key, const Variant& value) {
  const Text section_name = ToLower(section);
  const Text key_name = ToLower(key);
  auto manager = Cast<complus::SharedPropertyGroupManager>(
      com::CreateObject(complus::kSharedPropertyGroupManagerProgId));
  bool exists = false;
  const Ref<complus::SharedPropertyGroup> group = manager->CreatePropertyGroup(
      kProfileGroup, complus::kLockSetGet, complus::kReleaseProcess, exists);
  // Created with its dictionary in one step, so that two first stores into a section cannot
  // each publish a dictionary of their own.
  const Ref<complus::SharedProperty> property = group->CreatePropertyWithValue(
      section_name, [] { return Variant(New<ValueDictionary>()); }, exists);
  ToObjectOf<ValueDictionary>(property->Value())->SetItem(key_name, value);
}

Ref<Collection> SplitToCollection(TextView text, const Variant& delimiter) {
  // The search with a Null delimiter yields Null, which no position can be made of.
  if (delimiter.IsNull()) RaiseRuntimeError(error::kInvalidUseOfNull);
  const Text separator = ToText(delimiter);
  auto pieces = New<Collection>();
  TextView rest = TrimSpaces(text);
  for (std::size_t pos = FindFrom1(rest, separator); pos > 0; pos = FindFrom1(rest, separator)) {
    pieces->Add(Text(TrimSpaces(rest.substr(0, pos - 1))));
    rest = TrimSpaces(rest.substr(pos));
  }
  if (!rest.empty()) pieces->Add(Text(rest));
  return pieces;
}

void GrowCapacity(std::int32_t required, std::int32_t& capacity) {
  if (capacity >= required) return;
  std::int32_t step = required / 8;
  if (step < 4) step = 4;
  if (step > 1024) step = 1024;
  // The sum is taken in 32 bits by the runtime, which raises an overflow beyond that range.
  const std::int64_t grown = static_cast<std::int64_t>(capacity) + step;
  if (grown > std::numeric_limits<std::int32_t>::max()) RaiseRuntimeError(error::kOverflow);
  capacity = grown > required ? static_cast<std::int32_t>(grown) : required;
}

}  // namespace kalvune::globals
