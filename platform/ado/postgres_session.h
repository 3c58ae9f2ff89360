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
//   statement (postgres_snapshot_policy.h). The BEGIN goes with the transaction's first statement,
//   in one round trip.
// - Reads sent ahead (Session::ExpectReads): when the transaction's reads come as expected, each
//   one that can go together with the read being run (a statement kept prepared, or prepared in
//   the same round trip: a shape known to serve, a text without numbers) goes to the server in one
//   round trip with it, in libpq's pipeline mode, at most the whole expectation; their answers are
//   read at once and kept, and each read is answered from them when it comes. A read that comes
//   otherwise drops them and runs as it would have. When a read sent ahead failed, the server
//   skipped the ones after it, and the transaction is aborted: the caller meets that failure in
//   its turn, as it would have; a caller that turns elsewhere before it finds its transaction
//   rolled back, and its reads run in a fresh one, as after any failure in the snapshot.
//
// A kept statement whose plan a schema change made stale (postgres_snapshot_policy.h) is prepared
// anew: at once and run again when no transaction is open, by the read snapshot's rule inside one.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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
  bool SendsReadsAhead() const override { return true; }
  void ExpectReads(ExpectedReads reads) override;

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

  // A read sent to the server in one round trip with others, and what it answered.
  struct SentRead {
    KeptList::iterator kept;
    std::span<const BoundParameter> parameters;  // the request's
    std::vector<BoundParameter> numbers;         // of its shape, sent instead when it has them
    bool prepare = false;                        // its kept statement is prepared with it
    PostgresResult answer;  // the prepare's, when that failed; else the statement's
    bool prepare_failed = false;
    PostgresStage prepare_stage = PostgresStage::kExecuting;
  };

  static Statement CallOf(const StatementRequest& request);
  // Runs a kept statement; `again`: after it was prepared anew for a stale plan.
  StatementResult Run(KeptList::iterator kept, std::span<BoundParameter> parameters,
                      bool again = false);
  // What a kept statement's run answered, as Run answers it.
  StatementResult Finish(KeptList::iterator kept, PostgresResult result,
                         std::span<BoundParameter> parameters, bool again);
  // Sends a kept statement with its parameters; what PQsendQueryPrepared returned.
  int SendPrepared(const Kept& kept, std::span<const BoundParameter> parameters);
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
  // Forgets a kept statement that the server does not hold.
  void Unkeep(KeptList::iterator kept);

  // --- Reads sent ahead ---
  // Follows the expectation with `request`, which the reads sent ahead did not answer: the
  // expectation ends where the request departs from it.
  void FollowExpectation(const StatementRequest& request);
  // Runs `request` together with the pending BEGIN and the reads expected after it; none when the
  // request itself cannot go that way (it then runs as usual).
  std::optional<StatementResult> RunAhead(const StatementRequest& request);
  // How `text` would run with `parameters` if sent ahead now; none when it cannot be: not a
  // read, not known to prepare, or no room left to keep another statement (`preparing` are
  // prepared in the same round trip already).
  std::optional<SentRead> PlanAhead(const Text& text, std::span<const BoundParameter> parameters,
                                    std::size_t preparing);
  // Answers the read that comes first of those sent ahead.
  StatementResult TakeAnswer(std::span<BoundParameter> parameters);
  // Forgets the reads sent ahead and the expectation; a transaction that one of them aborted is
  // rolled back, and the next read begins another.
  void DropReadsAhead();
  // Forgets them, and the expectation, and nothing more.
  void ForgetReadsAhead();
  // Sends the BEGIN that BeginRead left for the first statement, when it is still pending.
  void SendPendingBegin();
  StatementResult ResultOf(PostgresResult result, std::shared_ptr<const ResultColumns> previous,
                           std::shared_ptr<const ResultColumns>* described);

  // Sends a command the server answers without rows (BEGIN, COMMIT, SET ...).
  void Control(const std::string& sql);
  // Waits for the results of the command just sent (`sent`: what the PQsend... call returned).
  std::vector<PostgresResult> Receive(int sent, PostgresStage stage);
  // Sets the server's statement_timeout to `limit_`, when it has another.
  void ApplyLimit();
  // The server's statement_timeout now (the transaction's SET LOCAL, else the session's).
  std::chrono::milliseconds CurrentTimeout() const;

  [[noreturn]] void Fail(const PGresult* result, PostgresStage stage);
  [[noreturn]] void FailBroken(Text description);
  [[noreturn]] void FailUnanswered();

  std::unique_ptr<PostgresConnection> connection_;
  const PostgresTypeOptions types_;
  KeptList kept_;
  std::unordered_map<Text, KeptList::iterator> kept_by_key_;
  std::uint64_t next_name_ = 1;

  std::chrono::milliseconds limit_{0};          // the limit of the statement running now
  std::chrono::milliseconds session_timeout_;   // statement_timeout outside a transaction
  std::chrono::milliseconds local_timeout_{0};  // SET LOCAL in the open transaction; 0: none
  bool reading_ = false;                        // BeginRead began the transaction open now
  bool begin_pending_ = false;                  // its BEGIN goes with the first statement

  ExpectedReads expected_;  // the reads expected next (ExpectReads), from next_expected_ on
  std::size_t next_expected_ = 0;
  std::deque<SentRead> sent_ahead_;  // answered and not asked for yet, in order
  bool broken_ = false;
  std::string failed_state_;  // the SQLSTATE of the statement that failed last
};

}  // namespace kalvune::ado
