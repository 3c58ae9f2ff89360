/*
 * Implements a recordset's cursor in one of two modes fixed at construction. Buffered mode reads
 * the whole stream into packed rows under a byte ceiling, then drops the stream and session.
 * Streaming mode keeps one current row, fetches the next on each MoveNext, and drops stream and
 * session once the rows run out. Every read first checks that the cursor is not closed.
 */
#include "platform/ado/cursor.h"

#include "platform/ado/ado_error.h"
#include "platform/ado/result_ceiling.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

Cursor::Cursor(std::unique_ptr<RowStream> stream, bool buffered,
               std::shared_ptr<SessionHold> session)
    : stream_(std::move(stream)),
      columns_(stream_->columns()),
      session_(std::move(session)),
      buffered_(buffered) {
  if (buffered_) {
    const std::int64_t ceiling = ResultCeiling();
    for (std::vector<Variant> row; stream_->Next(row);) {
      rows_.Append(row);
      // Checked after each append, so the raise comes on the first row that passes the ceiling.
      // The limit is shown in MiB: 268435456 bytes is 256.
      if (static_cast<std::int64_t>(rows_.bytes()) > ceiling) {
        Raise(kalvune::error::kOutOfMemory, u"ADODB.Recordset",
              u"The statement's rows are more than a result may hold (" +
                  DecimalText(ceiling >> 20) + u" MiB); " + DecimalText(rows_.size()) +
                  u" rows were read");
      }
    }
    stream_.reset();
    session_.reset();
  } else {
    // The first row is fetched at once, so an empty result opens at EOF.
    at_end_ = !Fetch();
  }
}

bool Cursor::Fetch() {
  if (!stream_->Next(current_)) {
    // The rows are done: let the session go as soon as the last row is read.
    stream_.reset();
    session_.reset();
    return false;
  }
  return true;
}

void Cursor::Close() {
  closed_ = true;
  stream_.reset();
  session_.reset();
  rows_ = PackedRows();
  current_.clear();
}

void Cursor::CheckOpen() const {
  if (closed_) RaiseAdoError(error::kObjectClosed, u"Recordset");
}

const std::vector<Column>& Cursor::columns() const {
  CheckOpen();
  return *columns_;
}

std::int32_t Cursor::Find(TextView name) const {
  CheckOpen();
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    if (EqualsIgnoreCase((*columns_)[i].name, name)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t Cursor::RecordCount() const {
  CheckOpen();
  return buffered_ ? static_cast<std::int32_t>(rows_.size()) : -1;
}

bool Cursor::eof() const {
  CheckOpen();
  return buffered_ ? position_ >= rows_.size() : at_end_;
}

bool Cursor::bof() const {
  CheckOpen();
  // Without MovePrevious the position can only be before the first row when there is none.
  return buffered_ ? rows_.size() == 0 : (at_end_ && !moved_);
}

void Cursor::MoveFirst() {
  CheckOpen();
  if (buffered_) {
    position_ = 0;
  } else if (moved_) {
    // Forward-only: before the first MoveNext this does nothing, and afterwards it raises
    // kNotAllowed.
    RaiseAdoError(error::kNotAllowed, u"Recordset");
  }
}

void Cursor::MoveNext() {
  if (eof()) RaiseAdoError(kalvune::error::kNoCurrentRecord, u"Recordset");
  if (buffered_) {
    ++position_;
  } else {
    moved_ = true;
    at_end_ = !Fetch();
  }
}

Variant Cursor::Value(std::int32_t column) const {
  // A negative column becomes a huge size_t and so fails the kItemNotFound check.
  if (eof() || bof()) RaiseAdoError(kalvune::error::kNoCurrentRecord, u"Field");
  const auto index = static_cast<std::size_t>(column);
  if (index >= columns_->size()) RaiseAdoError(error::kItemNotFound, u"Fields");
  return buffered_ ? rows_.Value(position_, index) : current_[index];
}

}  // namespace kalvune::ado
