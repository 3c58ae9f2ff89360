// Recordset: the rows of a statement and a position among them, as ADO's Recordset object.
//
//   Ref<ado::Recordset> rows = New<ado::Recordset>();
//   rows->set_active_connection(connection);
//   rows->Open(u"Select FRptGroupID from t_qy_RptGroup");
//   while (!rows->eof()) {
//     Variant id = rows->Fields()->Item(u"frptgroupid")->Value();
//     rows->MoveNext();
//   }
//
// Cursor location: a client-side cursor (adUseClient) reads every row at open, so RecordCount is
// exact and MoveFirst goes back; a server-side cursor (adUseServer) streams forward only and
// reports a RecordCount of -1. A recordset without a cursor location of its own takes that of
// its connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ado/connection.h"
#include "platform/ado/constants.h"
#include "platform/ado/field.h"
#include "platform/ado/provider.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace kalvune::ado {

class Recordset : public Object {
 public:
  Recordset() = default;
  ~Recordset() override;

  // Runs `source` (a statement) and positions on the first row. `active_connection` is an open
  // Connection object, or a connect string with which the recordset opens a connection of its
  // own (closed with the recordset), or Empty to use the active connection set before.
  // Cursor type, lock type and options are accepted for their ADO meaning; the cursor location
  // alone decides how rows are read. Raises error::kNoActiveConnection without a connection.
  void Open(TextView source, const Variant& active_connection = {},
            std::int32_t cursor_type = adOpenUnspecified,
            std::int32_t lock_type = adLockUnspecified, std::int32_t options = adCmdUnspecified);
  // Closes the recordset; closing a closed one raises error::kObjectClosed.
  void Close();

  ObjectStateEnum State() const;

  const Ref<Connection>& ActiveConnection() const { return connection_; }
  void set_active_connection(Ref<Connection> connection);

  CursorLocationEnum CursorLocation() const;
  void set_cursor_location(CursorLocationEnum location);

  // The number of rows of a client-side cursor; -1 for a server-side one.
  std::int32_t RecordCount() const;
  // Past the last row / before the first row. Both are true when there is no row.
  bool eof() const;
  bool bof() const;
  void MoveFirst();
  // Raises error::kNoCurrentRecord when already at EOF.
  void MoveNext();

  Ref<ado::Fields> Fields() const;

  // For Connection::Execute and Command::Execute: a recordset over a statement's result.
  static Ref<Recordset> FromResult(Ref<Connection> connection, StatementResult result,
                                   CursorLocationEnum location);

  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Recordset"; }

 private:
  void Attach(StatementResult result, CursorLocationEnum location);
  Cursor& OpenCursor() const;

  Ref<Connection> connection_;
  bool owns_connection_ = false;
  std::optional<CursorLocationEnum> cursor_location_;
  std::shared_ptr<Cursor> cursor_;
  mutable Ref<ado::Fields> fields_;
};

}  // namespace kalvune::ado
