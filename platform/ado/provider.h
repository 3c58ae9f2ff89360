// The provider seam: what a database provider offers the data access objects.
//
// A Provider opens physical sessions from a connect string. A Session runs one statement at a
// time, with its parameters bound by position, and answers with a stream of rows; it reports the
// provider's properties and can be reset for its next holder. The objects of the layer never
// talk to a database by any other road, so a test can put a fake provider in the registry, or
// wrap the real ones (provider_wrapper.h), and see every open and every statement.
//
// Providers report their failures with RaiseProviderError: number error::kProviderFailure,
// source the provider's name, description the provider's own text unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/ado/constants.h"
#include "platform/automation/text.h"
#include "platform/automation/variant.h"

namespace kalvune::ado {

class PooledSession;

// One column of a result, as the provider reports it.
struct Column {
  Text name;
  DataTypeEnum type = adEmpty;
  std::int32_t defined_size = 0;
};

// The columns of a result. Shared, not copied: a statement run again reports the same columns,
// and every cursor over its rows reads them.
using Columns = std::shared_ptr<const std::vector<Column>>;

// The rows of one statement's result, read once from first to last.
class RowStream {
 public:
  virtual ~RowStream() = default;
  virtual const Columns& columns() const = 0;
  // Reads the next row, one value per column (a database NULL is Null); false past the last.
  virtual bool Next(std::vector<Variant>& row) = 0;
};

// A parameter as it is bound: by position, with its type, direction and size. After the
// statement has run, an output parameter's value holds what the database put out.
struct BoundParameter {
  DataTypeEnum type = adEmpty;
  ParameterDirectionEnum direction = adParamInput;
  std::int32_t size = 0;
  Variant value;
};

// One statement to run: a statement text, or the name of a stored procedure.
struct StatementRequest {
  Text text;
  CommandTypeEnum type = adCmdText;
  std::span<BoundParameter> parameters;
  std::int32_t timeout_seconds = 0;  // 0: no limit
};

struct StatementResult {
  std::unique_ptr<RowStream> rows;  // none when the statement returns no rows
  std::int64_t rows_affected = -1;  // -1 when the provider cannot tell
};

// One physical connection to a database.
class Session {
 public:
  virtual ~Session() = default;

  virtual StatementResult Execute(const StatementRequest& request) = 0;

  // The provider's properties under their spaced names ("DBMS Name", "Multiple Results" ...).
  virtual std::vector<std::pair<Text, Variant>> Properties() = 0;

  // Makes the session fit for its next holder: rolls back an open transaction and turns
  // autocommit on. Raises when that fails; the session is then dropped.
  virtual void Reset() = 0;

  // False when the session can no longer serve: a failure showed that the link is gone, the
  // server does not answer, or the database it opened is no longer the one its connect string
  // names. Called before a pooled session is handed out again and after a failed statement, so
  // it must be cheap when the session was used a moment ago.
  virtual bool Alive() = 0;

  // Inside a snapshot scope (snapshot_scope.h): from now on every statement that only reads runs
  // inside one read transaction, begun before the first of them; a statement that writes ends it
  // first and runs in autocommit, and the next read begins a new one. A provider without
  // transactions ignores it.
  virtual void BeginSnapshot() {}
  // Ends the read transaction, if one is open, and returns to autocommit.
  virtual void EndSnapshot() {}
};

class Provider {
 public:
  virtual ~Provider() = default;
  // The provider's name: the source of the errors it raises.
  virtual const Text& name() const = 0;
  // Opens a session; raises the provider's error when that fails, having released everything
  // it made.
  virtual std::unique_ptr<Session> Connect(TextView connect_string, TextView user,
                                           TextView password) = 0;

  // The connect string in the one spelling that names its database: the pool keys its sessions
  // by it, so that two spellings of one database share their sessions.
  virtual Text CanonicalConnectString(TextView connect_string) const {
    return Text(connect_string);
  }

  // Opens a connection's session: inside a snapshot scope, the scope's session of the database;
  // otherwise a session of the process's pool. A wrapper sees every open here.
  virtual PooledSession Open(TextView connect_string, TextView user, TextView password);
};

// Raises a provider failure: number error::kProviderFailure, the provider's name as source.
[[noreturn]] void RaiseProviderError(TextView provider, TextView description);

}  // namespace kalvune::ado
