// The provider seam: what a database provider offers the data access objects.
//
// A Provider opens physical sessions from a connect string. A Session runs one statement at a
// time, with its parameters bound by position, and answers with a stream of rows; it reports the
// provider's properties and can be reset for its next holder. The objects of the layer never
// talk to a database by any other road, so a test can put a fake provider in the registry and
// the pool, the recorder and the fault injector see every statement the same way.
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

// One column of a result, as the provider reports it.
struct Column {
  Text name;
  DataTypeEnum type = adEmpty;
  std::int32_t defined_size = 0;
};

// The rows of one statement's result, read once from first to last.
class RowStream {
 public:
  virtual ~RowStream() = default;
  virtual const std::vector<Column>& columns() const = 0;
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

  // False when the session can no longer serve: a failure showed that the link is gone, or the
  // server does not answer. Called before a pooled session is handed out again.
  virtual bool Alive() = 0;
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
};

// Raises a provider failure: number error::kProviderFailure, the provider's name as source.
[[noreturn]] void RaiseProviderError(TextView provider, TextView description);

}  // namespace kalvune::ado
