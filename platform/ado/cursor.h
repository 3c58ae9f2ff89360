// The rows of an open recordset and the position among them, shared by the recordset and its
// Field objects (a Field may outlive its recordset; it then reports the recordset closed).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ado/packed_rows.h"
#include "platform/ado/provider.h"
#include "platform/ado/session_hold.h"

namespace kalvune::ado {

class Cursor {
 public:
  // `buffered`: read every row now (a client-side cursor), packed (packed_rows.h), up to the
  // process's result ceiling (result_ceiling.h). The cursor keeps the session while it streams,
  // so that the session does not go to another holder under it.
  Cursor(std::unique_ptr<RowStream> stream, bool buffered, std::shared_ptr<SessionHold> session);

  bool closed() const { return closed_; }
  void Close();

  const std::vector<Column>& columns() const;
  // The position of the column named `name` (without regard to case), or -1.
  std::int32_t Find(TextView name) const;

  std::int32_t RecordCount() const;
  bool eof() const;
  bool bof() const;
  void MoveFirst();
  void MoveNext();
  // The value of a column in the current row.
  Variant Value(std::int32_t column) const;

 private:
  void CheckOpen() const;
  bool Fetch();

  std::unique_ptr<RowStream> stream_;
  Columns columns_;
  std::shared_ptr<SessionHold> session_;
  bool buffered_;
  bool closed_ = false;
  PackedRows rows_;               // buffered: every row
  std::size_t position_ = 0;      // buffered: the index of the current row
  std::vector<Variant> current_;  // streaming: the current row
  bool at_end_ = false;           // streaming: past the last row
  bool moved_ = false;            // streaming: left the first row
};

}  // namespace kalvune::ado
