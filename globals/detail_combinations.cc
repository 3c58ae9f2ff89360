/*
 * Finds or creates the stored row of a multi-item detail combination, and lists the items of a
 * stored one. GetItemDetail builds, in one pass over the non-zero items, the search conditions,
 * the column list and the value list. It then searches; when insertion is allowed it inserts,
 * searches again to learn the id the database assigned and writes one link row per item.
 * GetItemDetailFromDictionary only turns a dictionary into that array. GetDetailIDItems picks an
 * SQL dialect by source->IsOracle(), copies the joined rows into a list and stores a text summary
 * on the first row.
 */
#include "globals/detail_combinations.h"

#include <vector>

#include "globals/localised_text.h"
#include "globals/record_helpers.h"
#include "platform/ado/recordset.h"
#include "platform/automation/error.h"

namespace kalvune::globals {
namespace {

// Message passed through TranslateText with the request's language when a new combination comes
// back with id 0.
constexpr char16_t kCreationFailed[] = u"多核算项目FDetailID建立错误";

// The first field of the current row as an id; at EOF the field read raises 3021.
std::int32_t FirstFieldAsID(const Ref<ado::Recordset>& rows) {
  // Field 0 is taken by position, because FDetailID is the only column the search selects.
  return ToInt32(rows->Fields()->Item(std::int32_t{0})->Value());
}

// The text of a row value as the runtime's "&" joins it: Null adds nothing.
Text JoinedText(const Variant& value) { return value.IsNull() ? Text() : ToText(value); }

// The pieces of the item list statement that differ between the Oracle and the other dialects.
struct ItemListDialect {
  // The four pieces are joined in GetDetailIDItems around the fixed class-name column and the
  // detail id condition; join follows that condition.
  const char16_t* select_numbers;
  const char16_t* select_names;
  const char16_t* tables;
  const char16_t* join;
};

// Joins t_Item through a "(+)" marker in the Where conditions and reads empty strings through NVL.
constexpr ItemListDialect kOracleItemList = {
    u"Select i.FItemID,NVL(i.FNumber,'') as FItemNumber,",
    u"NVL(i.FName,'') as FItemName,ic.FItemClassID,ic.FNumber as FItemClassNumber,",
    u"t_ItemDetailV vd,t_Item i,t_ItemClass ic ",
    u" And vd.FItemClassID = ic.FItemClassID And vd.FItemID =(+) i.FItemID ",
};

// An item missing from t_Item still gives a row, through the outer join.
constexpr ItemListDialect kServerItemList = {
    u"Select i.FItemID,ISNULL(i.FNumber,'') as FItemNumber,",
    u"ISNULL(i.FName,'') as FItemName,ic.FItemClassID,ic.FNumber as FItemClassNumber,",
    u"t_ItemDetailV vd Left Outer join t_Item i ON vd.FItemID = i.FItemID,t_ItemClass ic ",
    u" And vd.FItemClassID = ic.FItemClassID  ",
};

}  // namespace

std::int32_t GetItemDetail(const Ref<CDataSource>& source, std::span<const DetailItem> items,
                           std::int32_t count, bool AllowInsert, Ref<ado::Connection>& connection) {
  // Returns before the connection is touched, so a caller's empty connection stays empty.
  if (count == 0) return 0;
  // Writing into the caller's reference lets the next call reuse this connection.
  if (!connection) connection = source->Connection();
  // Read before any statement, so a data source without a language fails with nothing sent.
  const Text language = source->ParseObject()->LanguageID();

  Text conditions;
  Text columns;
  Text values;
  std::int32_t n = 0;
  // One pass builds the three pieces in step. For items {1,10},{3,0},{8,7} with count 3 it gives
  // conditions " And F1=10 And F8=7", columns ",F1,F8", values ",10,7" and n 2.
  for (std::int32_t i = 0; i < count; ++i) {
    // Checked on each element, so a count past the array raises 9 at the first missing element,
    // before any statement is sent.
    if (static_cast<std::size_t>(i) >= items.size()) {
      RaiseRuntimeError(error::kSubscriptOutOfRange);
    }
    const DetailItem& item = items[i];
    if (item.ItemID == 0) continue;
    conditions += u" And F" + DecimalText(item.ItemClassID) + u"=" + DecimalText(item.ItemID);
    columns += u",F" + DecimalText(item.ItemClassID);
    values += u"," + DecimalText(item.ItemID);
    ++n;
  }

  // FDetailCount = n together with one condition per item identifies the combination: a stored row
  // with more items has a larger count even where these columns match. Items match in any order.
  const Text search = Text(u"Select FDetailID From t_ItemDetail ") + u"Where FDetailCount = " +
                      DecimalText(n) + conditions;
  const Ref<ado::Recordset> found = connection->Execute(search, nullptr, ado::adOptionUnspecified);
  // A found combination returns its id before AllowInsert is looked at.
  if (found->RecordCount() > 0) return FirstFieldAsID(found);
  if (!AllowInsert) return 0;

  std::int32_t records_affected = 0;
  // FDetailID is assigned by the database, so the same search is repeated to learn it.
  connection->Execute(u"Insert Into t_ItemDetail(FDetailCount" + columns + u") values(" +
                          DecimalText(n) + values + u")",
                      &records_affected, ado::adOptionUnspecified);
  const std::int32_t detail_id =
      FirstFieldAsID(connection->Execute(search, nullptr, ado::adOptionUnspecified));
  // A new id of 0 cannot be told from "not found", so this raises before any link row is written.
  if (detail_id == 0) {
    Raise(error::kInvalidArgument, u"GLobals.GetItemDetail",
          TranslateText(kCreationFailed, language));
  }

  // Link rows only for the elements that the combination holds: the search and the insert above
  // used the first `count` elements, and so do the links, so that FDetailCount and the link rows
  // always agree.
  for (std::int32_t j = 0; j < count; ++j) {
    const DetailItem& item = items[j];
    if (item.ItemID == 0) continue;
    connection->Execute(Text(u"Insert Into t_ItemDetailV") + u"(FDetailID,FItemClassID,FItemID)" +
                            u"Values(" + DecimalText(detail_id) + u"," +
                            DecimalText(item.ItemClassID) + u"," + DecimalText(item.ItemID) + u")",
                        &records_affected, ado::adOptionUnspecified);
  }
  return detail_id;
}

std::int32_t GetItemDetailFromDictionary(const Ref<CDataSource>& source,
                                         const Ref<ValueDictionary>& dictionary, bool AllowInsert,
                                         Ref<ado::Connection>& connection) {
  // No dictionary, or an empty one, gives 0 without touching the connection.
  if (!dictionary) return 0;
  if (dictionary->Count() == 0) return 0;
  const std::int32_t limit = dictionary->Count();
  std::vector<DetailItem> items;
  // Dictionary positions run from 1 to Count.
  for (std::int32_t j = 1; j <= limit; ++j) {
    const Text key = dictionary->KeyAt(j);
    // The key is converted before the value is read, so a key of "x" raises 13 even when its value
    // is 0.
    const std::int32_t class_id = ToInt32(Variant(key));
    const std::int32_t item_id = ToInt32(dictionary->Item(key));
    // Zero items are dropped here, so a dictionary of zeros reaches GetItemDetail with count 0 and
    // returns 0 at once.
    if (item_id != 0) items.push_back({class_id, item_id});
  }
  return GetItemDetail(source, items, static_cast<std::int32_t>(items.size()), AllowInsert,
                       connection);
}

Ref<ValueList> GetDetailIDItems(const Ref<CDataSource>& source, Ref<ado::Connection> connection,
                                std::int32_t detail_id) {
  // Checked before any connection is taken.
  if (detail_id <= 0) return New<ValueList>();
  // The connection parameter is a copy, so a connection made here serves only this call.
  if (!connection) connection = source->Connection();

  const ItemListDialect& dialect = source->IsOracle() ? kOracleItemList : kServerItemList;
  const Text statement = Text(dialect.select_numbers) + dialect.select_names +
                         u"ic.FName as FItemClassName From " + dialect.tables +
                         u"Where  vd.FDetailID = " + DecimalText(detail_id) + dialect.join +
                         u" Order By vd.FItemClassID";

  const Ref<ado::Recordset> rows =
      connection->Execute(statement, nullptr, ado::adOptionUnspecified);
  // The rows are copied into the list before the recordset is closed.
  const Ref<ValueList> list = RowsToList(rows);
  rows->Close();

  Text summary;
  for (std::int32_t i = 1; i <= list->Count(); ++i) {
    const Ref<Object> row = ToObject(list->Item(i));
    // For items 01 North and A7 Retail the loop builds "[01]North/[A7]Retail/".
    summary += u"[" + JoinedText(GetMember(row, u"Value", {Variant(u"FItemNumber")})) + u"]" +
               JoinedText(GetMember(row, u"Value", {Variant(u"FItemName")})) + u"/";
  }
  // Each row adds at least "[]/", so any non-empty list passes this test. The trailing "/" is then
  // removed, and an empty list has no row 1 to write to.
  if (summary.size() > 1) {
    summary.pop_back();
    // The summary is stored under the "GetDetailIDItemStr" key of the first row's dictionary only.
    PutMember(ToObject(list->Item(1)), u"", Variant(summary), {Variant(u"GetDetailIDItemStr")});
  }
  return list;
}

}  // namespace kalvune::globals
