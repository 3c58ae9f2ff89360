// Connection: an open session with a database, as ADO's Connection object.
//
//   Ref<ado::Connection> connection = New<ado::Connection>();
//   connection->Open(u"Provider=SQLite;Data Source=/var/lib/kalvune/demo.db");
//   connection->set_cursor_location(ado::adUseClient);
//   Ref<ado::Recordset> rows = connection->Execute(u"Select FGroupID From t_AcctGroup");
//
// The connect string chooses the provider (provider_registry.h). The connection holds its
// physical session through a SessionHold (session_hold.h): a session of the process's pool, or
// the call's session of the database inside a snapshot scope (snapshot_scope.h), which goes back
// when the connection is closed or released. Every statement of the connection, of its commands
// and recordsets, and the provider's properties go through that hold, and so follow the call's
// read snapshot. A failed Open leaves the connection closed and releases everything it made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ado/constants.h"
#include "platform/ado/property.h"
#include "platform/ado/provider.h"
#include "platform/ado/session_hold.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace kalvune::ado {

class Recordset;

class Connection : public Object {
 public:
  Connection() = default;
  ~Connection() override;

  // Opens the connection. `options` is accepted for its ADO meaning only: every open is
  // synchronous. Raises error::kNotAllowed (3219) when the connection is already open, and the
  // provider's error when the open fails.
  void Open(TextView connect_string, TextView user_id = {}, TextView password = {},
            std::int32_t options = adConnectUnspecified);

  // Runs a statement. Returns an open recordset when the statement returns rows, a closed one
  // otherwise. The cursor location of the recordset is this connection's. `records_affected`,
  // when given, receives the number of rows the statement changed (-1 when unknown).
  Ref<Recordset> Execute(TextView command_text, std::int32_t* records_affected = nullptr,
                         std::int32_t options = adOptionUnspecified);

  // Returns the session to the pool. Closing a closed connection raises error::kObjectClosed.
  void Close();

  ObjectStateEnum State() const { return session_ ? adStateOpen : adStateClosed; }
  const Text& ConnectionString() const { return connection_string_; }

  CursorLocationEnum CursorLocation() const { return cursor_location_; }
  void set_cursor_location(CursorLocationEnum location);
  // Seconds a statement may run; 0: no limit. ADO's default is 30.
  std::int32_t CommandTimeout() const { return command_timeout_; }
  void set_command_timeout(std::int32_t seconds);

  // The provider's properties, asked of the session when first looked at and again on Refresh;
  // every collection of the connection shares that answer. The collection keeps the connection
  // alive. Raises error::kObjectClosed on a closed connection.
  Ref<ado::Properties> Properties();

  // For the layer's own objects: runs a request through the connection's hold on its session,
  // raising error::kNoActiveConnection (3709) when the connection is closed; a failure that leaves
  // the session unusable keeps it from returning to the pool.
  StatementResult Run(const StatementRequest& request);
  // The hold itself, null when closed: a streaming cursor shares it, so that the session stays
  // from the pool until its last row is read.
  const std::shared_ptr<SessionHold>& session_hold() const { return session_; }
  const Text& provider_name() const { return provider_name_; }

  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Connection"; }

 private:
  std::shared_ptr<SessionHold> session_;
  Text connection_string_;
  Text provider_name_;
  CursorLocationEnum cursor_location_ = adUseServer;
  std::int32_t command_timeout_ = 30;
  std::optional<std::vector<std::pair<Text, Variant>>> provider_properties_;
};

}  // namespace kalvune::ado
