// The fields of a recordset's current row: Field and the Fields collection.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ado/constants.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace kalvune::ado {

class Cursor;

// One column of a recordset, seen at the recordset's current row.
class Field : public Object {
 public:
  Field(std::shared_ptr<Cursor> cursor, std::int32_t index);

  // The column's name as the provider reports it (PostgreSQL folds unquoted names to lower case).
  const Text& Name() const;
  // The value in the current row; a database NULL is Null. Raises error::kNoCurrentRecord
  // (3021) at BOF or EOF and error::kObjectClosed when the recordset is closed.
  Variant Value() const;
  // The column's DataTypeEnum number.
  DataTypeEnum Type() const;
  std::int32_t DefinedSize() const;

  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Field"; }

 private:
  std::shared_ptr<Cursor> cursor_;
  std::int32_t index_;
};

// The columns of a recordset, by position from 0 or by name without regard to case.
class Fields : public Object {
 public:
  explicit Fields(std::shared_ptr<Cursor> cursor) : cursor_(std::move(cursor)) {}

  std::int32_t Count() const;
  // By position (a number) or name (text); raises error::kItemNotFound (3265) when there is none.
  Ref<Field> Item(const Variant& index) const;
  Ref<Field> Item(std::int32_t position) const;
  Ref<Field> Item(TextView name) const;
  Ref<Field> Item(const char16_t* name) const { return Item(TextView(name)); }

  // The default member: Fields("FName") is Fields.Item("FName").
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Fields"; }

 private:
  std::shared_ptr<Cursor> cursor_;
  // One Field per column, made when it is first asked for: reading a field row after row
  // hands out the same object.
  mutable std::vector<Ref<Field>> items_;
};

}  // namespace kalvune::ado
