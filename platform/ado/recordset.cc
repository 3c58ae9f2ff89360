/*
 * Puts ADO's Recordset over a Cursor built from a statement result. Open resolves a connection,
 * runs the source through it and attaches the result; FromResult attaches a result already run
 * elsewhere. Every row accessor goes through OpenCursor, which raises on a closed recordset.
 * Fields is built lazily and dropped whenever the cursor changes. Invoke answers automation calls
 * by name from a member table that is built once.
 */
#include "platform/ado/recordset.h"

#include "platform/ado/ado_error.h"
#include "platform/ado/cursor.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

Recordset::~Recordset() = default;

void Recordset::Open(TextView source, const Variant& active_connection,
                     std::int32_t /*cursor_type*/, std::int32_t /*lock_type*/,
                     std::int32_t /*options*/) {
  if (State() == adStateOpen) RaiseAdoError(error::kNotAllowed, u"Recordset");
  // An object must convert to a Connection, a Text opens a connection owned by this recordset, and
  // Empty keeps whatever set_active_connection gave. Anything else raises kBadArgument.
  if (active_connection.IsObject()) {
    set_active_connection(ToObjectOf<Connection>(active_connection));
  } else if (const Text* connect_string = active_connection.get_if<Text>()) {
    Ref<Connection> own = New<Connection>();
    own->Open(*connect_string);
    // This is assigned only after own->Open succeeds, so a connect string that fails to open
    // leaves the previous connection_ untouched.
    connection_ = std::move(own);
    owns_connection_ = true;
  } else if (!active_connection.IsEmpty()) {
    RaiseAdoError(error::kBadArgument, u"Recordset");
  }
  if (!connection_ || connection_->State() != adStateOpen) {
    RaiseAdoError(error::kNoActiveConnection, u"Recordset");
  }
  // The request is plain command text and carries the connection's command timeout.
  StatementRequest request{Text(source), adCmdText, {}, connection_->CommandTimeout()};
  try {
    // CursorLocation is resolved here, at open: the recordset's own location if it has one,
    // otherwise the connection's.
    Attach(connection_->Run(request), CursorLocation());
  } catch (...) {
    // A failed open keeps nothing it made: the connection it opened goes back at once.
    if (owns_connection_) {
      connection_.reset();
      owns_connection_ = false;
    }
    throw;
  }
}

void Recordset::Attach(StatementResult result, CursorLocationEnum location) {
  // The old cursor and fields are dropped first. A result without rows then leaves State closed,
  // and Fields cannot hand out columns of an earlier result.
  fields_.reset();
  cursor_.reset();
  // A statement without rows leaves the recordset closed, as ADO does.
  if (!result.rows) return;
  const bool client = location == adUseClient;
  // A server-side cursor keeps the connection's session hold, so the session stays away from the
  // pool while rows stream. A client-side cursor holds nothing.
  cursor_ = std::make_shared<Cursor>(std::move(result.rows), client,
                                     client ? nullptr : connection_->session_hold());
}

Ref<Recordset> Recordset::FromResult(Ref<Connection> connection, StatementResult result,
                                     CursorLocationEnum location) {
  Ref<Recordset> recordset = New<Recordset>();
  // This is set before Attach because, for a server-side cursor, Attach asks connection_ for its
  // session hold.
  recordset->connection_ = std::move(connection);
  recordset->cursor_location_ = location;
  recordset->Attach(std::move(result), location);
  return recordset;
}

void Recordset::Close() {
  if (State() != adStateOpen) RaiseAdoError(error::kObjectClosed, u"Recordset");
  // The cursor is closed before an owned connection is closed. A connection set from outside stays
  // open.
  cursor_->Close();
  cursor_.reset();
  fields_.reset();
  if (owns_connection_) {
    connection_->Close();
    connection_.reset();
    owns_connection_ = false;
  }
}

ObjectStateEnum Recordset::State() const {
  // A cursor that reports itself closed makes the recordset closed too, even while cursor_ still
  // points to it.
  return cursor_ && !cursor_->closed() ? adStateOpen : adStateClosed;
}

void Recordset::set_active_connection(Ref<Connection> connection) {
  if (State() == adStateOpen) RaiseAdoError(error::kNotAllowed, u"Recordset");
  connection_ = std::move(connection);
  owns_connection_ = false;
}

CursorLocationEnum Recordset::CursorLocation() const {
  // An explicit location wins. Without one, the connection's location applies, or adUseServer when
  // there is no connection.
  if (cursor_location_) return *cursor_location_;
  return connection_ ? connection_->CursorLocation() : adUseServer;
}

void Recordset::set_cursor_location(CursorLocationEnum location) {
  if (State() == adStateOpen) RaiseAdoError(error::kNotAllowed, u"Recordset");
  if (location != adUseServer && location != adUseClient) {
    RaiseAdoError(error::kBadArgument, u"Recordset");
  }
  cursor_location_ = location;
}

Cursor& Recordset::OpenCursor() const {
  if (State() != adStateOpen) RaiseAdoError(error::kObjectClosed, u"Recordset");
  return *cursor_;
}

std::int32_t Recordset::RecordCount() const { return OpenCursor().RecordCount(); }
bool Recordset::eof() const { return OpenCursor().eof(); }
bool Recordset::bof() const { return OpenCursor().bof(); }
void Recordset::MoveFirst() { OpenCursor().MoveFirst(); }
void Recordset::MoveNext() { OpenCursor().MoveNext(); }

Ref<ado::Fields> Recordset::Fields() const {
  // This is called only for its check, so a closed recordset raises kObjectClosed before any
  // Fields object is built.
  OpenCursor();
  // One Fields object is shared per cursor; Attach and Close reset it.
  if (!fields_) fields_ = New<ado::Fields>(cursor_);
  return fields_;
}

Variant Recordset::Invoke(TextView member, CallKind kind, Arguments args) {
  // The table is built on the first Invoke and shared by every Recordset. Entries take self as an
  // argument, so no instance is captured.
  static const MemberTable<Recordset> kMembers = [] {
    MemberTable<Recordset> table;
    const auto fields = [](Recordset& self, CallKind, Arguments) { return Variant(self.Fields()); };
    const auto step = [](void (Recordset::*move)()) {
      return [move](Recordset& self, CallKind, Arguments) {
        (self.*move)();
        return Variant();
      };
    };
    // A missing or Empty optional argument becomes kUnspecified, rather than failing in ToInt32.
    const auto argument = [](Arguments args, std::size_t i) {
      return i < args.size() && !args[i].IsEmpty() ? ToInt32(args[i]) : kUnspecified;
    };
    table
        .Method(u"Open", -1,
                [argument](Recordset& self, CallKind, Arguments args) {
                  // An arity of -1 leaves the count to this entry, which accepts one to five
                  // arguments.
                  if (args.empty() || args.size() > 5) RaiseWrongArgumentCount();
                  self.Open(ToText(args[0]), args.size() > 1 ? args[1] : Variant(),
                            argument(args, 2), argument(args, 3), argument(args, 4));
                  return Variant();
                })
        .Method(u"Close", 0, step(&Recordset::Close))
        .Method(u"MoveFirst", 0, step(&Recordset::MoveFirst))
        .Method(u"MoveNext", 0, step(&Recordset::MoveNext))
        .Property(u"Fields", 0, fields)
        .Property(u"", 1,
                  [](Recordset& self, CallKind, Arguments args) {
                    // The property with the empty name takes one argument and returns
                    // Fields()->Item of it.
                    return Variant(self.Fields()->Item(args[0]));
                  })
        .Property(u"RecordCount", 0,
                  [](Recordset& self, CallKind, Arguments) { return Variant(self.RecordCount()); })
        .Property(u"EOF", 0,
                  [](Recordset& self, CallKind, Arguments) { return Variant(self.eof()); })
        .Property(u"BOF", 0,
                  [](Recordset& self, CallKind, Arguments) { return Variant(self.bof()); })
        .Property(u"State", 0,
                  [](Recordset& self, CallKind, Arguments) {
                    return Variant(static_cast<std::int32_t>(self.State()));
                  })
        .Property(u"CursorLocation", 0,
                  [](Recordset& self, CallKind kind, Arguments args) {
                    // Any call kind other than a property get is handled as a set, with the new
                    // value in the last argument.
                    if (kind == CallKind::kPropertyGet) {
                      return Variant(static_cast<std::int32_t>(self.CursorLocation()));
                    }
                    self.set_cursor_location(static_cast<CursorLocationEnum>(ToInt32(args.back())));
                    return Variant();
                  })
        .Property(u"ActiveConnection", 0, [](Recordset& self, CallKind kind, Arguments args) {
          // As with CursorLocation, anything but a get sets the property. The new value must
          // convert to a Connection, and setting it raises while the recordset is open.
          if (kind == CallKind::kPropertyGet) return Variant(self.ActiveConnection());
          self.set_active_connection(ToObjectOf<Connection>(args.back()));
          return Variant();
        });
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

}  // namespace kalvune::ado
