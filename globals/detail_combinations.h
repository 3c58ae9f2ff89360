// Multi-item detail combinations: the items that one accounting record carries, at most one per
// item class, stored once per distinct combination.
//
// t_ItemDetail holds one row per combination, identified by its database-assigned FDetailID,
// with FDetailCount items and one column F<class id> per item class; t_ItemDetailV links each
// combination to its items, one row per item. None of these procedures handles an error: the
// data access layer's and the conversions' errors reach the caller unchanged, and nothing here
// begins or ends a transaction.
#pragma once

#include <cstdint>
#include <span>

#include "context/data_source.h"
#include "platform/automation/value_dictionary.h"
#include "platform/automation/value_list.h"

namespace kalvune::globals {

// One element of a combination. An ItemID of 0 means "no item of this class": such an element is
// skipped everywhere.
struct DetailItem {
  std::int32_t ItemClassID = 0;
  std::int32_t ItemID = 0;
};

// The FDetailID of the combination made of the first `count` elements of `items` (those with a
// non-zero ItemID), or 0 when there is none and AllowInsert is false. With AllowInsert a missing
// combination is inserted with its link rows and its new id returned; a new id of 0 raises 5
// ("GLobals.GetItemDetail", the translated creation message). A count of 0 returns 0 at once and
// touches nothing. When `connection` holds none it receives a new connection of the data source,
// so the caller can hand it to the next call. A count beyond the array raises 9 before any
// statement.
std::int32_t GetItemDetail(const Ref<CDataSource>& source, std::span<const DetailItem> items,
                           std::int32_t count, bool AllowInsert, Ref<ado::Connection>& connection);

// GetItemDetail for a combination given as item class id (decimal text key) -> item id (number or
// numeric text). Entries whose item converts to 0 are left out; no dictionary, or one without a
// non-zero entry, gives 0. A key or value that is not numeric raises 13, a Null value 94.
std::int32_t GetItemDetailFromDictionary(const Ref<CDataSource>& source,
                                         const Ref<ValueDictionary>& dictionary, bool AllowInsert,
                                         Ref<ado::Connection>& connection);

// The items of a combination in item class order, one row dictionary each with FItemID,
// FItemNumber, FItemName, FItemClassID, FItemClassNumber and FItemClassName; the first row also
// holds the summary "[number]name/[number]name..." under "GetDetailIDItemStr". A detail id of 0
// or below gives an empty list without touching the database. Without a connection a new one of
// the data source serves this call only.
Ref<ValueList> GetDetailIDItems(const Ref<CDataSource>& source, Ref<ado::Connection> connection,
                                std::int32_t detail_id);

}  // namespace kalvune::globals
