// PostgresSession: one session of the native PostgreSQL provider (postgres_provider.h).
//
// What it sends the server, and no more:
//
// - A statement is prepared once per session (a named statement, kept by its text; the 256 used
//   most recently are kept, the one used least recently is deallocated to make room) and then run
//   with its parameters in one round trip. A text that differs from another only by the numbers
//   it compares with shares one prepared statement: the numbers go as integer parameters
//   (sql_lexer.h's ShapeOf). "?" markers outside literals, quoted names and comments
//   become $1, $2, ...; a text of several statements, which the server cannot prepare, runs as one
//   simple query and answers with its first result, as psqlODBC answers.
// - A stored procedure is called as psqlODBC calls it: SELECT * FROM name($1::int4,$2,...), an
//   input cast where psqlODBC casts it, an output passed as a parameter of type void (which the
//   server leaves out of the call); the outputs are the first row's values, in order, and the rows
//   come back too.
// - The statement's limit (statement_ceiling.h) is the server's statement_timeout, given at
//   connect; a SET is sent only when a statement's limit differs from what the session has (SET
//   LOCAL inside a transaction, which ends with it). A reply that has not come a grace period after
//   the limit ends the wait: the session is then broken and dropped.
// - The read snapshot is BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY and COMMIT, nothing per
//   statement (postgres_snapshot_policy.h).
//
// A kept statement whose plan a schema change made stale (postgres_snapshot_policy.h) is prepared
// anew: at once and run again when no transaction is open, by the read snapshot's rule inside one.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ado/postgres_connection.h"
#include "platform/ado/postgres_error.h"
#include "platform/ado/postgres_values.h"
#include "platform/ado/provider.h"
#include "platform/ado/sql_lexer.h"

namespace kalvune::ado {

class PostgresSession : public Session {
 public:
  // `statement_timeout`: the server's statement_timeout as the connect set it.
  PostgresSession(std::unique_ptr<PostgresConnection> connection, PostgresTypeOptions types,
                  std::chrono::milliseconds statement_timeout);

  StatementResult Execute(const StatementRequest& request) override;
  std::vector<std::pair<Text, Variant>> Properties() override;
  void Reset() override;
  bool Alive() override;
  bool OnlyReads(const StatementRequest& request) override;
  void BeginRead() override;
  void Commit() override;
  bool RetryOutsideSnapshot() const override;

  // The statements the session keeps prepared at the most.
  static constexpr std::size_t kKeptStatements = 256;

 private:
  // A statement as it goes to the server.
  struct Statement {
    Text key;  // the cache's key: the text, and for a call the directions of its parameters
    std::string sql;
    std::vector<Oid> types;   // per parameter: void for an output, else left to the server
    PostgresStage stage;      // where a failure to prepare it shows, as on the ODBC path
    bool call = false;        // a stored procedure's: its outputs are read from its first row
    bool only_reads = false;  // TextOnlyReads of its text, asked once
  };
  // A statement kept prepared on the server.
  struct Kept {
    Statement statement;
    std::string name;
    std::shared_ptr<const ResultColumns> columns;  // of its last run
  };
  using KeptList = std::list<Kept>;  // the most recently used first

  static Statement CallOf(const StatementRequest& request);
  // Runs a kept statement; `again`: after it was prepared anew for a stale plan.
  StatementResult Run(KeptList::iterator kept, std::span<BoundParameter> parameters,
                      bool again = false);
  void ReadOutputs(const Kept& kept, const StatementResult& run,
                   std::span<BoundParameter> parameters) const;
  StatementResult RunDirectly(const std::string& sql);
  // The kept statement for `statement`, prepared now when there is none; the most recently used
  // from now on.
  KeptList::iterator Prepare(const Statement& statement);
  // Runs a text by its shape (sql_lexer.h's ShapeOf), the numbers bound; none when the shape
  // does not serve the text (shape_verdicts.h), which is then to run as written.
  std::optional<StatementResult> RunShape(const StatementShape& shape,
                                          const StatementRequest& request);
  // The kept statement of a shape, prepared now when there is none; none when the shape was
  // judged not to serve its texts, or the server refuses to prepare it.
  std::optional<KeptList::iterator> PrepareShape(const Statement& shape);
  StatementResult RunAsWritten(const StatementRequest& request);
  void Forget(KeptList::iterator kept);
  StatementResult ResultOf(PostgresResult result, std::shared_ptr<const ResultColumns> previous,
                           std::shared_ptr<const ResultColumns>* described);

  // Sends a command the server answers without rows (BEGIN, COMMIT, SET ...).
  void Control(const std::string& sql);
  // Waits for the results of the command just sent (`sent`: what the PQsend... call returned).
  std::vector<PostgresResult> Receive(int sent, PostgresStage stage);
  // Sets the server's statement_timeout to `limit_`, when it has another.
  void ApplyLimit();

  [[noreturn]] void Fail(const PGresult* result, PostgresStage stage);
  [[noreturn]] void FailBroken(Text description);

  std::unique_ptr<PostgresConnection> connection_;
  const PostgresTypeOptions types_;
  KeptList kept_;
  std::unordered_map<Text, KeptList::iterator> kept_by_key_;
  std::uint64_t next_name_ = 1;

  std::chrono::milliseconds limit_{0};          // the limit of the statement running now
  std::chrono::milliseconds session_timeout_;   // statement_timeout outside a transaction
  std::chrono::milliseconds local_timeout_{0};  // SET LOCAL in the open transaction; 0: none
  bool reading_ = false;                        // BeginRead began the transaction open now
  bool broken_ = false;
  std::string failed_state_;  // the SQLSTATE of the statement that failed last
};

}  // namespace kalvune::ado
