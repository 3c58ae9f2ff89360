/*
 * Implements the Connection object. Open asks the provider registry to pick a provider from the
 * connect string and opens a session through it. Run, Execute and the provider properties need
 * that session and raise without it. Close drops the session and the cached properties. The
 * connection counts as open exactly when its shared session hold is set. Invoke maps script calls
 * onto these methods through a member table built once.
 */
#include "platform/ado/connection.h"

#include <algorithm>
#include <limits>

#include "platform/ado/ado_error.h"
#include "platform/ado/provider_registry.h"
#include "platform/ado/recordset.h"
#include "platform/ado/snapshot_scope.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

Connection::~Connection() = default;

void Connection::Open(TextView connect_string, TextView user_id, TextView password,
                      std::int32_t /*options*/) {
  // An open connection raises here, before the registry is consulted, so its session is untouched.
  if (session_) RaiseAdoError(error::kNotAllowed, u"Connection");
  ProviderChoice choice = ProviderRegistry::Instance().Choose(connect_string);
  // Nothing is kept when Open raises: the provider has released what it made.
  session_ = OpenSession(*choice.provider, choice.connect_string, user_id, password);
  connection_string_ = Text(connect_string);
  provider_name_ = choice.provider->name();
}

void Connection::Close() {
  // Closing twice raises. The reset releases only this connection's share of the hold, so a cursor
  // that still shares it keeps it alive.
  if (!session_) RaiseAdoError(error::kObjectClosed, u"Connection");
  session_.reset();
  // Cached properties go too, so a reopened connection asks its new session.
  provider_properties_.reset();
}

void Connection::set_cursor_location(CursorLocationEnum location) {
  // Only 2 and 3 are accepted. A script's 1 raises kBadArgument and leaves the location unchanged.
  if (location != adUseServer && location != adUseClient) {
    RaiseAdoError(error::kBadArgument, u"Connection");
  }
  cursor_location_ = location;
}

void Connection::set_command_timeout(std::int32_t seconds) {
  // 0 (no limit) is accepted, and negatives raise.
  if (seconds < 0) RaiseAdoError(error::kBadArgument, u"Connection");
  command_timeout_ = seconds;
}

StatementResult Connection::Run(const StatementRequest& request) {
  if (!session_) RaiseAdoError(error::kNoActiveConnection, u"Connection");
  return session_->Execute(request);
}

Ref<Recordset> Connection::Execute(TextView command_text, std::int32_t* records_affected,
                                   std::int32_t /*options*/) {
  // Always plain text with no parameters, run with the connection's timeout.
  StatementRequest request{Text(command_text), adCmdText, {}, command_timeout_};
  StatementResult result = Run(request);
  // Clamped as in Command: 5000000000 rows report 2147483647.
  if (records_affected) {
    *records_affected = static_cast<std::int32_t>(
        std::min<std::int64_t>(result.rows_affected, std::numeric_limits<std::int32_t>::max()));
  }
  return Recordset::FromResult(Ref<Connection>(this), std::move(result), cursor_location_);
}

Ref<ado::Properties> Connection::Properties() {
  if (!session_) RaiseAdoError(error::kObjectClosed, u"Connection");
  Ref<Connection> self(this);
  // The closure holds a Ref to the connection and rechecks its state on every read, since the
  // connection may close after the collection is made.
  return New<ado::Properties>([self](bool refresh) {
    if (self->State() != adStateOpen) RaiseAdoError(error::kObjectClosed, u"Connection");
    // The first read or a refresh asks the session. Later reads use the cache, which every
    // collection of this connection shares.
    if (refresh || !self->provider_properties_) {
      self->provider_properties_ = self->session_->Properties();
    }
    return *self->provider_properties_;
  });
}

Variant Connection::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<Connection> kMembers = [] {
    MemberTable<Connection> table;
    table
        .Method(u"Open", -1,
                [](Connection& self, CallKind, Arguments args) {
                  // Takes one to four arguments. A missing or Empty user or password becomes empty
                  // text.
                  if (args.empty() || args.size() > 4) RaiseWrongArgumentCount();
                  const auto text = [&](std::size_t i) {
                    return i < args.size() && !args[i].IsEmpty() ? ToText(args[i]) : Text();
                  };
                  self.Open(text(0), text(1), text(2),
                            args.size() > 3 ? ToInt32(args[3]) : adConnectUnspecified);
                  return Variant();
                })
        .Method(u"Execute", -1,
                [](Connection& self, CallKind, Arguments args) {
                  if (args.empty() || args.size() > 3) RaiseWrongArgumentCount();
                  std::int32_t affected = -1;
                  Ref<Recordset> rows =
                      self.Execute(ToText(args[0]), &affected,
                                   args.size() > 2 ? ToInt32(args[2]) : adOptionUnspecified);
                  // The second argument is a by-reference slot for the affected count, written
                  // only when it is passed.
                  if (args.size() > 1) args[1] = Variant(affected);
                  return Variant(rows);
                })
        .Method(u"Close", 0,
                [](Connection& self, CallKind, Arguments) {
                  self.Close();
                  return Variant();
                })
        .Property(u"State", 0,
                  [](Connection& self, CallKind, Arguments) {
                    // State has no setter, so any call kind returns the state.
                    return Variant(static_cast<std::int32_t>(self.State()));
                  })
        .Property(
            u"ConnectionString", 0,
            [](Connection& self, CallKind, Arguments) { return Variant(self.ConnectionString()); })
        .Property(u"CursorLocation", 0,
                  [](Connection& self, CallKind kind, Arguments args) {
                    if (kind == CallKind::kPropertyGet) {
                      return Variant(static_cast<std::int32_t>(self.CursorLocation()));
                    }
                    self.set_cursor_location(static_cast<CursorLocationEnum>(ToInt32(args.back())));
                    return Variant();
                  })
        .Property(u"CommandTimeout", 0,
                  [](Connection& self, CallKind kind, Arguments args) {
                    if (kind == CallKind::kPropertyGet) return Variant(self.CommandTimeout());
                    self.set_command_timeout(ToInt32(args.back()));
                    return Variant();
                  })
        .Property(u"Properties", 0,
                  [](Connection& self, CallKind, Arguments) { return Variant(self.Properties()); });
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

}  // namespace kalvune::ado
