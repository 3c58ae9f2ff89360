// Record and collection helpers: moving data between recordsets, dictionaries, lists,
// collections and the process-wide profile cache.
//
// None of these procedures handles an error: whatever the data access layer, the objects or the
// shared property store raise reaches the caller unchanged.
#pragma once

#include <cstdint>

#include "metadata/row_dictionary.h"
#include "platform/automation/collection.h"
#include "platform/automation/value_dictionary.h"
#include "platform/automation/value_list.h"

namespace kalvune::ado {
class Recordset;
class Command;
}  // namespace kalvune::ado

namespace kalvune::globals {

// The current row as a dictionary (metadata/row_dictionary.h), one of the shared procedures.
using ::kalvune::RowToDictionary;

// The rows from the current one to the end, each as RowToDictionary makes it, the first at
// position 1. Rows before the current position are not included; the recordset ends at EOF.
Ref<ValueList> RowsToList(const Ref<ado::Recordset>& recordset);

// Deletes every parameter of the command.
void ClearParameters(const Ref<ado::Command>& command);

// Inserts `item` at `position` (1 ... LastIndex + 1), moving the items from there on one place
// up. The list raises 9 for a position it does not hold (an empty list included). The items that
// are moved must be objects: a non-object raises 424, after the last item has been duplicated.
void InsertListItem(const Ref<ValueList>& list, std::int32_t position, const Ref<Object>& item);

// Stores `value` under the lower-cased `key` of the lower-cased `section` in the process-wide
// profile cache (the shared property group "CachedProfiles", one dictionary per section). The
// first store into a section publishes its dictionary atomically, so concurrent first stores
// into one section never lose a value. Raises 429 when no shared property store is registered,
// and 13 or 424 when the section's property holds something other than a dictionary.
void CacheProfileValue(TextView section, TextView key, const Variant& value);

// Splits `text` at each occurrence of the delimiter (compared code unit by code unit) into
// pieces trimmed of spaces. The search skips one character after each match, so the second and
// later characters of a longer delimiter stay at the head of the next piece. An empty inner
// piece is kept, an empty last piece dropped. A Null delimiter raises 94.
Ref<Collection> SplitToCollection(TextView text, const Variant& delimiter);

// Grows `capacity` to hold `required`: by an eighth of `required` (at least 4, at most 1024) when
// that suffices, else to exactly `required`. A capacity that already suffices is left alone.
void GrowCapacity(std::int32_t required, std::int32_t& capacity);

}  // namespace kalvune::globals
