// The provider seam: what a database provider offers the data access objects.
//
// A Provider makes physical sessions from a connect string, and nothing more: pooling
// (session_pool.h) and the call's snapshot (snapshot_scope.h) live above it, and every provider
// gets them alike. A Session runs one statement at a time, with its parameters bound by position,
// and answers with a stream of rows; it reports the provider's properties, can be reset for its
// next holder, and answers the three questions of a read snapshot (begin a read, commit, does a
// statement only read). The objects of the layer never talk to a database by any other road, so a
// test can register a fake provider, or put a wrapper in front of the real ones
// (provider_wrapper.h), and see every session and every statement.
//
// Providers report their failures with RaiseProviderError: number error::kProviderFailure,
// source the provider's name, description the provider's own text unchanged.
#pragma once

#include <cstddef>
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

  bool operator==(const Column&) const = default;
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

// A read that a session is told to expect (Session::ExpectReads), with its own copy of what
// its request points to.
struct ExpectedRead {
  Text text;
  std::vector<BoundParameter> parameters;
  std::int32_t timeout_seconds = 0;

  static ExpectedRead Of(const StatementRequest& request);
  // True when `request` is this read: a statement text, the same text, parameters and limit.
  bool Matches(const StatementRequest& request) const;
};

// Reads expected in a row, shared between the store that forecast them and the sessions told.
using ExpectedReads = std::shared_ptr<const std::vector<ExpectedRead>>;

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
  // server hung up, or the database it opened is no longer the one its connect string names.
  // Asked before a pooled session is handed out again and after a failed statement, so it must
  // cost no round trip to the server.
  virtual bool Alive() = 0;

  // The memory the session holds now (its caches and prepared statements), as well as the
  // provider can tell; 0 when it cannot. The pool keeps the idle sessions within a budget of it.
  virtual std::size_t MemoryUsed() const { return 0; }

  // --- A read snapshot (read_snapshot.h asks these; nothing else does) ---

  // True when `request` only reads, as far as the session can tell before it runs: such a
  // statement runs inside the read transaction, anything else in autocommit.
  virtual bool OnlyReads(const StatementRequest& request) = 0;
  // Begins a transaction that reads one state of the database until Commit, and that refuses
  // writes where the database can.
  virtual void BeginRead() = 0;
  // Ends the transaction begun by BeginRead, and returns to autocommit. After a statement
  // failed inside it, the database may have rolled it back instead; that is no error.
  virtual void Commit() = 0;
  // True when the statement that just failed inside the read transaction failed only because it
  // ran there, and runs again in autocommit: it wanted to write (a read that calls a function
  // that writes, refused by a READ ONLY transaction), or the server dropped its prepared plan
  // for a changed schema (it is prepared anew).
  virtual bool RetryOutsideSnapshot() const { return false; }

  // --- Reads sent ahead (read_forecaster.h asks these; nothing else does) ---

  // True when the session can send reads to the database before their turn, so that several
  // reach it in one round trip: the read snapshot then tells it which reads to expect.
  virtual bool SendsReadsAhead() const { return false; }
  // Told after BeginRead and before the transaction's first read: the reads expected next, in
  // order, that first read first. The session may send the ones after a read together with it,
  // inside the read transaction, and answer each from what came back when it comes as expected;
  // whatever comes otherwise runs as it would have, and the expectation ends. Commit ends it too.
  // A read sent ahead has no effect on the database; when one fails, what the caller sees is
  // still what each statement it runs answers in its turn.
  virtual void ExpectReads(ExpectedReads) {}
};

class Provider {
 public:
  Provider();
  virtual ~Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  // The provider's name: the source of the errors it raises.
  virtual const Text& name() const = 0;

  // Opens a physical session; raises the provider's error when that fails, having released
  // everything it made.
  virtual std::unique_ptr<Session> Connect(TextView connect_string, TextView user,
                                           TextView password) = 0;

  // The connect string in the one spelling that names its database: the pool keys its sessions
  // by it, so that two spellings of one database share their sessions.
  virtual Text CanonicalConnectString(TextView connect_string) const {
    return Text(connect_string);
  }

  // A number of this provider object's own, never given to another in the process: the pool
  // keeps the sessions of two providers apart by it, even where they bear one name (a wrapper
  // and the provider it wraps).
  std::uint64_t serial() const { return serial_; }

 private:
  const std::uint64_t serial_;
};

// Raises a provider failure: number error::kProviderFailure, the provider's name as source.
[[noreturn]] void RaiseProviderError(TextView provider, TextView description);

// An integer value as every provider gives it: Long when it fits 32 bits, Double beyond.
Variant IntegerValue(std::int64_t value);

// The type a parameter is bound as: its own, or for adEmpty and adVariant the type of its value.
DataTypeEnum BoundType(const BoundParameter& parameter);

}  // namespace kalvune::ado
