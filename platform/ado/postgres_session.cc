#include "platform/ado/postgres_session.h"

// clang-format off
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/ado/postgres_provider.h"
#include "platform/ado/postgres_snapshot_policy.h"
#include "platform/ado/shape_verdicts.h"
#include "platform/ado/sql_lexer.h"
#include "platform/ado/statement_ceiling.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

namespace {

// How long past a statement's limit a reply may still come: the server cancels the statement at
// the limit and answers at once, unless it no longer answers at all.
constexpr std::chrono::seconds kReplyGrace{5};

// The type by which the server leaves a parameter out of a function call.
constexpr Oid kVoid = 2278;
// The type the server reads an integer literal of 32 bits as.
constexpr Oid kInt4 = 23;

// A statement's text as the server takes it.
struct Translated {
  std::string sql;
  bool several = false;  // more than one statement: the server cannot prepare it
  bool blank = true;     // only white space and comments
};

// "?" markers outside literals, quoted names and comments become $1, $2, ... as psqlODBC writes
// them.
Translated Translate(TextView text) {
  Translated translated;
  Text sql;
  sql.reserve(text.size() + 8);
  std::int64_t markers = 0;
  bool ended = false;  // a ";" closed a statement
  SqlLexer lexer(text);
  for (SqlToken token; lexer.Next(token);) {
    const TextView piece = lexer.text(token);
    if (token.kind == SqlToken::Kind::kSymbol && piece == u";") {
      ended = !translated.blank;
    } else if (token.kind != SqlToken::Kind::kSpace) {
      translated.several = translated.several || ended;
      translated.blank = false;
      if (token.kind == SqlToken::Kind::kParameter && piece == u"?") {
        sql += u'$';
        sql += DecimalText(++markers);
        continue;
      }
    }
    sql.append(piece);
  }
  translated.sql = ToUtf8(sql);
  return translated;
}

bool IsOutput(const BoundParameter& parameter) {
  return parameter.direction == adParamOutput || parameter.direction == adParamReturnValue;
}

// The rows changed, as psqlODBC reads them from the command's tag ("UPDATE 3", "INSERT 0 2"):
// the number after its last space; -1 for a tag of one word ("SET").
std::int64_t AffectedRows(const PGresult* result) {
  const char* space = std::strrchr(PQcmdStatus(const_cast<PGresult*>(result)), ' ');
  return space ? std::atoll(space + 1) : -1;
}

bool Failed(const PGresult* result) {
  switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return false;
    default:
      return true;
  }
}

// statement_timeout counts milliseconds in an int.
std::int64_t ServerTimeout(std::chrono::milliseconds limit) {
  return std::min<std::int64_t>(limit.count(), INT_MAX);
}

class PostgresRows : public RowStream {
 public:
  PostgresRows(PostgresResult result, std::shared_ptr<const ResultColumns> columns,
               PostgresTypeOptions types)
      : result_(std::move(result)), columns_(std::move(columns)), types_(types) {}

  const Columns& columns() const override { return columns_->columns; }
  const PGresult* result() const { return result_.get(); }

  bool Next(std::vector<Variant>& row) override {
    if (next_ >= PQntuples(result_.get())) return false;
    row.clear();
    row.reserve(columns_->kinds.size());
    for (std::size_t i = 0; i < columns_->kinds.size(); ++i) {
      row.push_back(
          FieldValue(result_.get(), next_, static_cast<int>(i), columns_->kinds[i], types_));
    }
    ++next_;
    return true;
  }

 private:
  PostgresResult result_;
  std::shared_ptr<const ResultColumns> columns_;
  PostgresTypeOptions types_;
  int next_ = 0;
};

}  // namespace

PostgresSession::PostgresSession(std::unique_ptr<PostgresConnection> connection,
                                 PostgresTypeOptions types,
                                 std::chrono::milliseconds statement_timeout)
    : connection_(std::move(connection)), types_(types), session_timeout_(statement_timeout) {}

PostgresSession::Statement PostgresSession::CallOf(const StatementRequest& request) {
  Statement call{request.text + u'\0',
                 "SELECT * FROM " + ToUtf8(request.text) + "(",
                 {},
                 PostgresStage::kExecuting,
                 true};
  for (std::size_t i = 0; i < request.parameters.size(); ++i) {
    const BoundParameter& parameter = request.parameters[i];
    if (i > 0) call.sql += ',';
    call.sql += '$' + std::to_string(i + 1);
    if (!IsOutput(parameter)) call.sql += ProcedureArgumentCast(parameter);
    call.types.push_back(IsOutput(parameter) ? kVoid : 0);
    call.key += IsOutput(parameter) ? u'o' : u'i';
  }
  call.sql += ')';
  return call;
}

StatementResult PostgresSession::Execute(const StatementRequest& request) {
  failed_state_.clear();
  limit_ = StatementLimit(request.timeout_seconds);
  if (!sent_ahead_.empty() && (*expected_)[next_expected_].Matches(request)) {
    ++next_expected_;
    return TakeAnswer(request.parameters);
  }
  FollowExpectation(request);
  if (begin_pending_ || expected_) {
    if (std::optional<StatementResult> result = RunAhead(request)) return std::move(*result);
  }
  SendPendingBegin();
  ApplyLimit();
  if (request.type == adCmdStoredProc) return Run(Prepare(CallOf(request)), request.parameters);
  // What psqlODBC answers to a statement without a character.
  if (request.text.empty()) {
    RaiseProviderError(kPostgresProviderName, u"Error while executing the query");
  }
  const auto found = kept_by_key_.find(request.text);
  if (found != kept_by_key_.end()) {
    kept_.splice(kept_.begin(), kept_, found->second);
    return Run(found->second, request.parameters);
  }
  // A text that differs from another by the numbers it compares with shares its prepared
  // statement: the numbers go as parameters of type integer, which is what the server reads
  // such a number as, so they mean what they meant in the text.
  std::optional<Text> refused_shape;
  if (request.parameters.empty()) {
    StatementShape shape = ShapeOf(request.text, Placeholder::kDollarNumber);
    if (!shape.numbers.empty()) {
      if (std::optional<StatementResult> result = RunShape(shape, request)) {
        return std::move(*result);
      }
      refused_shape = std::move(shape.text);
    }
  }
  StatementResult result = RunAsWritten(request);
  if (refused_shape) ShapeVerdicts::Instance().Record(*refused_shape, false);
  return result;
}

std::optional<StatementResult> PostgresSession::RunShape(const StatementShape& shape,
                                                         const StatementRequest& request) {
  std::vector<BoundParameter> numbers;
  numbers.reserve(shape.numbers.size());
  for (std::int32_t number : shape.numbers) {
    numbers.push_back({adInteger, adParamInput, 0, Variant(number)});
  }
  std::optional<KeptList::iterator> kept;
  if (const auto found = kept_by_key_.find(shape.text); found != kept_by_key_.end()) {
    kept_.splice(kept_.begin(), kept_, found->second);
    kept = found->second;
  } else {
    Translated translated = Translate(shape.text);
    if (translated.several || translated.blank) return std::nullopt;
    kept = PrepareShape(
        Statement{shape.text, std::move(translated.sql), std::vector<Oid>(numbers.size(), kInt4),
                  PreparingStage(request.text), false, TextOnlyReads(request.text)});
    if (!kept) return std::nullopt;
  }
  try {
    return Run(*kept, numbers);
  } catch (const AutomationError&) {
    // A shape that the server cannot plan once for all its values (class 42: an ON CONFLICT
    // clause whose index predicate holds a number, planned anew after five runs) runs its text
    // as written, where no transaction is open: the failed run did nothing.
    if (broken_ || !failed_state_.starts_with("42") ||
        PQtransactionStatus(connection_->get()) != PQTRANS_IDLE) {
      throw;
    }
    if (const auto found = kept_by_key_.find(shape.text); found != kept_by_key_.end()) {
      Forget(found->second);
    }
    failed_state_.clear();
    return std::nullopt;
  }
}

StatementResult PostgresSession::RunAsWritten(const StatementRequest& request) {
  Translated translated = Translate(request.text);
  if (translated.several || translated.blank) {
    if (!request.parameters.empty()) {
      RaiseProviderError(kPostgresProviderName,
                         u"a text of several statements takes no parameters");
    }
    return RunDirectly(translated.sql);
  }
  return Run(Prepare(Statement{request.text,
                               std::move(translated.sql),
                               {},
                               PreparingStage(request.text),
                               false,
                               TextOnlyReads(request.text)}),
             request.parameters);
}

std::optional<PostgresSession::KeptList::iterator> PostgresSession::PrepareShape(
    const Statement& shape) {
  const std::optional<bool> serves = ShapeVerdicts::Instance().Find(shape.key);
  if (serves == false) return std::nullopt;
  // Inside a transaction a failed prepare aborts it. A shape known to serve fails only where its
  // text fails too (a table dropped since), and fails so; one not judged yet is tried behind a
  // savepoint, which only the first session of the process to meet it pays.
  const bool in_transaction = PQtransactionStatus(connection_->get()) == PQTRANS_INTRANS;
  if (serves && in_transaction) return Prepare(shape);
  if (in_transaction) Control("SAVEPOINT kalvune_shape");
  try {
    const KeptList::iterator kept = Prepare(shape);
    if (in_transaction) Control("RELEASE SAVEPOINT kalvune_shape");
    if (!serves) ShapeVerdicts::Instance().Record(shape.key, true);
    return kept;
  } catch (const AutomationError&) {
    if (broken_) throw;
    if (in_transaction) {
      Control("ROLLBACK TO SAVEPOINT kalvune_shape; RELEASE SAVEPOINT kalvune_shape");
    }
    failed_state_.clear();
    return std::nullopt;
  }
}

StatementResult PostgresSession::Run(KeptList::iterator kept, std::span<BoundParameter> parameters,
                                     bool again) {
  std::vector<PostgresResult> results =
      Receive(SendPrepared(*kept, parameters), PostgresStage::kExecuting);
  return Finish(kept, std::move(results.front()), parameters, again);
}

int PostgresSession::SendPrepared(const Kept& kept, std::span<const BoundParameter> parameters) {
  std::vector<SentParameter> values;
  values.reserve(parameters.size());
  for (const BoundParameter& parameter : parameters) {
    values.push_back(IsOutput(parameter) ? SentParameter{{}, true} : SendParameter(parameter));
  }
  std::vector<const char*> texts;
  for (const SentParameter& value : values) {
    texts.push_back(value.null ? nullptr : value.text.c_str());
  }
  return PQsendQueryPrepared(connection_->get(), kept.name.c_str(), static_cast<int>(texts.size()),
                             texts.data(), nullptr, nullptr, 0);
}

StatementResult PostgresSession::Finish(KeptList::iterator kept, PostgresResult result,
                                        std::span<BoundParameter> parameters, bool again) {
  if (Failed(result.get())) {
    if (!PostgresPlanChanged(FailureState(result.get()))) {
      Fail(result.get(), PostgresStage::kExecuting);
    }
    // A plan that a schema change made stale is prepared anew and run once more, when no
    // transaction is open; inside one, the failure ended it, and the read snapshot runs the
    // statement again outside.
    const Statement statement = kept->statement;
    Forget(kept);
    if (again || PQtransactionStatus(connection_->get()) != PQTRANS_IDLE) {
      Fail(result.get(), PostgresStage::kExecuting);
    }
    return Run(Prepare(statement), parameters, true);
  }
  StatementResult run = ResultOf(std::move(result), kept->columns, &kept->columns);
  if (kept->statement.call && run.rows) ReadOutputs(*kept, run, parameters);
  return run;
}

void PostgresSession::ReadOutputs(const Kept& kept, const StatementResult& run,
                                  std::span<BoundParameter> parameters) const {
  // A call's outputs are the first row's values, in order; the rows come back as well.
  const PGresult* rows = static_cast<const PostgresRows&>(*run.rows).result();
  int column = 0;
  for (BoundParameter& parameter : parameters) {
    if (parameter.direction == adParamInput) continue;
    parameter.value =
        PQntuples(rows) > 0 && column < PQnfields(rows)
            ? OutputValue(parameter, rows, column, kept.columns->kinds[column], types_)
            : Variant::Null();
    ++column;
  }
}

StatementResult PostgresSession::RunDirectly(const std::string& sql) {
  std::vector<PostgresResult> results =
      Receive(PQsendQuery(connection_->get(), sql.c_str()), PostgresStage::kExecuting);
  for (const PostgresResult& result : results) {
    if (Failed(result.get())) Fail(result.get(), PostgresStage::kExecuting);
  }
  // psqlODBC answers with the first statement's result.
  return ResultOf(std::move(results.front()), nullptr, nullptr);
}

PostgresSession::KeptList::iterator PostgresSession::Prepare(const Statement& statement) {
  const auto found = kept_by_key_.find(statement.key);
  if (found != kept_by_key_.end()) {
    kept_.splice(kept_.begin(), kept_, found->second);
    return found->second;
  }
  if (kept_.size() >= kKeptStatements) Forget(std::prev(kept_.end()));
  std::string name = "k" + std::to_string(next_name_++);
  std::vector<PostgresResult> results =
      Receive(PQsendPrepare(connection_->get(), name.c_str(), statement.sql.c_str(),
                            static_cast<int>(statement.types.size()), statement.types.data()),
              statement.stage);
  if (Failed(results.front().get())) Fail(results.front().get(), statement.stage);
  kept_.push_front(Kept{statement, std::move(name), nullptr});
  kept_by_key_.emplace(statement.key, kept_.begin());
  return kept_.begin();
}

void PostgresSession::Forget(KeptList::iterator kept) {
  // The server keeps a prepared statement until it is deallocated. In a failed transaction it
  // cannot be: its name is then left unused until the session ends.
  if (PQtransactionStatus(connection_->get()) != PQTRANS_INERROR) {
    Control("DEALLOCATE " + kept->name);
  }
  Unkeep(kept);
}

void PostgresSession::Unkeep(KeptList::iterator kept) {
  kept_by_key_.erase(kept->statement.key);
  kept_.erase(kept);
}

// Only the reads of a read snapshot are sent ahead: not those of a transaction of the holder's.
void PostgresSession::ExpectReads(ExpectedReads reads) {
  ForgetReadsAhead();
  if (reading_) expected_ = std::move(reads);
}

void PostgresSession::FollowExpectation(const StatementRequest& request) {
  if (!sent_ahead_.empty()) {
    DropReadsAhead();
  } else if (expected_) {
    if (next_expected_ < expected_->size() && (*expected_)[next_expected_].Matches(request)) {
      ++next_expected_;
    } else {
      expected_.reset();
    }
  }
}

std::optional<PostgresSession::SentRead> PostgresSession::PlanAhead(
    const Text& text, std::span<const BoundParameter> parameters, std::size_t preparing) {
  if (text.empty()) return std::nullopt;
  for (const BoundParameter& parameter : parameters) {
    if (IsOutput(parameter)) return std::nullopt;
  }
  SentRead read;
  read.parameters = parameters;
  const auto run_kept = [&](KeptList::iterator kept) -> std::optional<SentRead> {
    if (!kept->statement.only_reads || kept->statement.call) return std::nullopt;
    kept_.splice(kept_.begin(), kept_, kept);
    read.kept = kept;
    return std::move(read);
  };
  if (const auto found = kept_by_key_.find(text); found != kept_by_key_.end()) {
    return run_kept(found->second);
  }
  // Run as Execute runs it: by its shape when it has numbers, else as written.
  std::optional<Statement> statement;
  if (parameters.empty()) {
    StatementShape shape = ShapeOf(text, Placeholder::kDollarNumber);
    if (!shape.numbers.empty()) {
      for (std::int32_t number : shape.numbers) {
        read.numbers.push_back({adInteger, adParamInput, 0, Variant(number)});
      }
      if (const auto found = kept_by_key_.find(shape.text); found != kept_by_key_.end()) {
        return run_kept(found->second);
      }
      // A shape not known to serve is tried behind a savepoint first, one statement at a time.
      if (ShapeVerdicts::Instance().Find(shape.text) != true) return std::nullopt;
      Translated translated = Translate(shape.text);
      if (translated.several || translated.blank) return std::nullopt;
      statement = Statement{shape.text,
                            std::move(translated.sql),
                            std::vector<Oid>(read.numbers.size(), kInt4),
                            PreparingStage(text),
                            false,
                            TextOnlyReads(text)};
    }
  }
  if (!statement) {
    Translated translated = Translate(text);
    if (translated.several || translated.blank) return std::nullopt;
    statement = Statement{text,  std::move(translated.sql), {}, PreparingStage(text),
                          false, TextOnlyReads(text)};
  }
  // Room to keep it without deallocating another, which would take a round trip of its own.
  if (!statement->only_reads || kept_.size() + preparing >= kKeptStatements) return std::nullopt;
  kept_.push_front(Kept{std::move(*statement), "k" + std::to_string(next_name_++), nullptr});
  kept_by_key_.emplace(kept_.front().statement.key, kept_.begin());
  read.kept = kept_.begin();
  read.prepare = true;
  return read;
}

std::optional<StatementResult> PostgresSession::RunAhead(const StatementRequest& request) {
  // A limit of its own takes a SET first.
  if (request.type != adCmdText ||
      CurrentTimeout() != std::chrono::milliseconds(ServerTimeout(limit_))) {
    return std::nullopt;
  }
  std::vector<SentRead> reads;
  std::size_t preparing = 0;
  const auto plan = [&](const Text& text, std::span<const BoundParameter> parameters) {
    std::optional<SentRead> read = PlanAhead(text, parameters, preparing);
    if (!read) return false;
    preparing += read->prepare ? 1 : 0;
    reads.push_back(std::move(*read));
    return true;
  };
  // Never prepared until sent: the server has nothing to deallocate.
  const auto unkeep_prepared = [&] {
    for (const SentRead& read : reads) {
      if (read.prepare) Unkeep(read.kept);
    }
  };
  if (!plan(request.text, request.parameters)) return std::nullopt;
  if (expected_) {
    for (std::size_t i = next_expected_; i < expected_->size(); ++i) {
      const ExpectedRead& read = (*expected_)[i];
      if (StatementLimit(read.timeout_seconds) != limit_ || !plan(read.text, read.parameters)) {
        break;
      }
    }
  }

  // Alone, it goes as usual.
  if (reads.size() == 1 && !begin_pending_) {
    unkeep_prepared();
    return std::nullopt;
  }

  PGconn* connection = connection_->get();
  const bool begin = std::exchange(begin_pending_, false);
  if (!PQenterPipelineMode(connection)) {
    unkeep_prepared();
    Fail(nullptr, PostgresStage::kExecuting);
  }
  bool sent = !begin || PQsendQueryParams(connection, PostgresBeginSnapshot().c_str(), 0, nullptr,
                                          nullptr, nullptr, nullptr, 0);
  for (const SentRead& read : reads) {
    const Statement& statement = read.kept->statement;
    sent =
        sent && (!read.prepare ||
                 PQsendPrepare(connection, read.kept->name.c_str(), statement.sql.c_str(),
                               static_cast<int>(statement.types.size()), statement.types.data()));
    sent = sent && SendPrepared(*read.kept, read.numbers.empty()
                                                ? read.parameters
                                                : std::span<const BoundParameter>(read.numbers));
  }
  sent = sent && PQpipelineSync(connection);
  std::vector<PostgresResult> results;
  const std::size_t queries = (begin ? 1 : 0) + reads.size() + preparing;
  // Each statement may run for its limit, one after the other; a wait past a year is no limit.
  constexpr std::chrono::milliseconds kYear = std::chrono::hours(24 * 366);
  const auto count = static_cast<std::int64_t>(queries);
  const std::chrono::milliseconds wait = limit_ > kYear / count ? kYear : limit_ * count;
  const Deadline deadline = std::chrono::steady_clock::now() + wait + kReplyGrace;
  const bool answered =
      sent && connection_->CollectPipeline(deadline, results) == PostgresConnection::Outcome::kDone;
  if (!answered || results.size() != queries || !PQexitPipelineMode(connection)) {
    // The session is left in no state to serve.
    unkeep_prepared();
    broken_ = true;
    if (sent && !answered) FailUnanswered();
    Fail(results.empty() ? nullptr : results.back().get(), PostgresStage::kExecuting);
  }

  // Each query's answer, in the order sent: the BEGIN's, then per read its prepare's and its own.
  auto answer = results.begin();
  if (begin && Failed(answer->get())) {
    unkeep_prepared();
    Fail(answer->get(), PostgresStage::kExecuting);
  }
  if (begin) ++answer;
  // A read after a failed one was skipped by the server (PGRES_PIPELINE_ABORTED), and is never
  // answered: taking the failed one drops it.
  for (SentRead& read : reads) {
    if (read.prepare && Failed(answer->get())) {
      read.prepare_failed = true;
      read.prepare_stage = read.kept->statement.stage;
      Unkeep(read.kept);
      read.answer = std::move(*answer);
      answer += 2;
      continue;
    }
    if (read.prepare) ++answer;
    read.answer = std::move(*answer++);
  }
  sent_ahead_.assign(std::make_move_iterator(reads.begin()), std::make_move_iterator(reads.end()));
  return TakeAnswer(request.parameters);
}

StatementResult PostgresSession::TakeAnswer(std::span<BoundParameter> parameters) {
  SentRead read = std::move(sent_ahead_.front());
  sent_ahead_.pop_front();
  if (read.prepare_failed || Failed(read.answer.get())) {
    // The server skipped what came after it.
    ForgetReadsAhead();
    if (read.prepare_failed) Fail(read.answer.get(), read.prepare_stage);
  }
  return Finish(read.kept, std::move(read.answer), parameters, false);
}

void PostgresSession::DropReadsAhead() {
  const bool aborted =
      !sent_ahead_.empty() && PQtransactionStatus(connection_->get()) == PQTRANS_INERROR;
  ForgetReadsAhead();
  if (aborted) {
    Control("ROLLBACK");
    begin_pending_ = true;
  }
}

void PostgresSession::ForgetReadsAhead() {
  sent_ahead_.clear();
  expected_.reset();
  next_expected_ = 0;
}

void PostgresSession::SendPendingBegin() {
  if (std::exchange(begin_pending_, false)) Control(PostgresBeginSnapshot());
}

StatementResult PostgresSession::ResultOf(PostgresResult result,
                                          std::shared_ptr<const ResultColumns> previous,
                                          std::shared_ptr<const ResultColumns>* described) {
  switch (PQresultStatus(result.get())) {
    case PGRES_TUPLES_OK:
      if (PQnfields(result.get()) > 0) {
        std::shared_ptr<const ResultColumns> columns =
            DescribeColumns(result.get(), types_, previous);
        if (described) *described = columns;
        return {std::make_unique<PostgresRows>(std::move(result), std::move(columns), types_), -1};
      }
      return {nullptr, AffectedRows(result.get())};
    case PGRES_COMMAND_OK:
      return {nullptr, AffectedRows(result.get())};
    case PGRES_EMPTY_QUERY:
      return {nullptr, -1};
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      // The server waits for the copy to go on: the session cannot serve another statement.
      FailBroken(u"COPY to or from the client is not supported by the PostgreSQL provider");
    default:
      Fail(result.get(), PostgresStage::kExecuting);
  }
}

void PostgresSession::Control(const std::string& sql) {
  for (const PostgresResult& result :
       Receive(PQsendQuery(connection_->get(), sql.c_str()), PostgresStage::kExecuting)) {
    if (Failed(result.get())) Fail(result.get(), PostgresStage::kExecuting);
  }
}

std::vector<PostgresResult> PostgresSession::Receive(int sent, PostgresStage stage) {
  if (!sent) Fail(nullptr, stage);
  std::vector<PostgresResult> results;
  const Deadline deadline = std::chrono::steady_clock::now() + limit_ + kReplyGrace;
  if (connection_->Collect(deadline, results) == PostgresConnection::Outcome::kTimedOut) {
    FailUnanswered();
  }
  if (results.empty()) Fail(nullptr, stage);
  return results;
}

void PostgresSession::ApplyLimit() {
  const PGTransactionStatusType status = PQtransactionStatus(connection_->get());
  if (status == PQTRANS_IDLE) local_timeout_ = {};
  const std::chrono::milliseconds wanted(ServerTimeout(limit_));
  // In a failed transaction nothing runs until it ends: the statement fails anyway.
  if (wanted == CurrentTimeout() || status == PQTRANS_INERROR) return;
  if (status == PQTRANS_IDLE) {
    Control("SET statement_timeout = " + std::to_string(wanted.count()));
    session_timeout_ = wanted;
  } else {
    Control("SET LOCAL statement_timeout = " + std::to_string(wanted.count()));
    local_timeout_ = wanted;
  }
}

std::chrono::milliseconds PostgresSession::CurrentTimeout() const {
  const bool in_transaction = PQtransactionStatus(connection_->get()) != PQTRANS_IDLE;
  return in_transaction && local_timeout_.count() > 0 ? local_timeout_ : session_timeout_;
}

std::vector<std::pair<Text, Variant>> PostgresSession::Properties() {
  // psqlODBC's SQLGetInfo answers, as the ODBC provider reports them.
  constexpr std::int32_t kNumeric =
      SQL_FN_NUM_ABS | SQL_FN_NUM_ACOS | SQL_FN_NUM_ASIN | SQL_FN_NUM_ATAN | SQL_FN_NUM_ATAN2 |
      SQL_FN_NUM_CEILING | SQL_FN_NUM_COS | SQL_FN_NUM_COT | SQL_FN_NUM_DEGREES | SQL_FN_NUM_EXP |
      SQL_FN_NUM_FLOOR | SQL_FN_NUM_LOG | SQL_FN_NUM_LOG10 | SQL_FN_NUM_MOD | SQL_FN_NUM_PI |
      SQL_FN_NUM_POWER | SQL_FN_NUM_RADIANS | SQL_FN_NUM_RAND | SQL_FN_NUM_ROUND | SQL_FN_NUM_SIGN |
      SQL_FN_NUM_SIN | SQL_FN_NUM_SQRT | SQL_FN_NUM_TAN | SQL_FN_NUM_TRUNCATE;
  constexpr std::int32_t kString =
      SQL_FN_STR_ASCII | SQL_FN_STR_CHAR | SQL_FN_STR_CONCAT | SQL_FN_STR_INSERT |
      SQL_FN_STR_LCASE | SQL_FN_STR_LEFT | SQL_FN_STR_LENGTH | SQL_FN_STR_LOCATE |
      SQL_FN_STR_LOCATE_2 | SQL_FN_STR_LTRIM | SQL_FN_STR_REPEAT | SQL_FN_STR_RIGHT |
      SQL_FN_STR_RTRIM | SQL_FN_STR_SPACE | SQL_FN_STR_SUBSTRING | SQL_FN_STR_UCASE;
  constexpr std::int32_t kSystem = SQL_FN_SYS_IFNULL | SQL_FN_SYS_USERNAME;
  constexpr std::int32_t kTimeDate =
      SQL_FN_TD_NOW | SQL_FN_TD_CURRENT_DATE | SQL_FN_TD_CURRENT_TIME |
      SQL_FN_TD_CURRENT_TIMESTAMP | SQL_FN_TD_CURDATE | SQL_FN_TD_CURTIME | SQL_FN_TD_DAYNAME |
      SQL_FN_TD_DAYOFMONTH | SQL_FN_TD_DAYOFWEEK | SQL_FN_TD_DAYOFYEAR | SQL_FN_TD_HOUR |
      SQL_FN_TD_MINUTE | SQL_FN_TD_MONTH | SQL_FN_TD_MONTHNAME | SQL_FN_TD_QUARTER |
      SQL_FN_TD_SECOND | SQL_FN_TD_WEEK | SQL_FN_TD_YEAR | SQL_FN_TD_TIMESTAMPADD |
      SQL_FN_TD_TIMESTAMPDIFF | SQL_FN_TD_EXTRACT;
  // psqlODBC writes the server's version number as major.minor.patch (150020: "15.0.20").
  const int version = PQserverVersion(connection_->get());
  const Text version_text = DecimalText(version / 10000) + u"." + DecimalText(version / 100 % 100) +
                            u"." + DecimalText(version % 100);
  return {
      {u"DBMS Name", Variant(Text(u"PostgreSQL"))},
      {u"DBMS Version", Variant(version_text)},
      // The OLE DB property is a bitmask whose bit 1 means "supported".
      {u"Multiple Results", Variant(std::int32_t{1})},
      {u"Like Escape Clause", Variant(Text(u"Y"))},
      {u"Integrity Enhancement Facility", Variant(false)},
      {u"Numeric Functions", Variant(kNumeric)},
      {u"String Functions", Variant(kString)},
      {u"System Functions", Variant(kSystem)},
      {u"Time/Date Functions", Variant(kTimeDate)},
  };
}

void PostgresSession::Reset() {
  reading_ = false;
  begin_pending_ = false;
  ForgetReadsAhead();
  limit_ = StatementCeiling();
  switch (PQtransactionStatus(connection_->get())) {
    case PQTRANS_IDLE:
      return;
    case PQTRANS_INTRANS:
    case PQTRANS_INERROR:
      Control("ROLLBACK");
      return;
    default:
      FailBroken(u"the session is in no state to serve another holder");
  }
}

bool PostgresSession::Alive() { return !broken_ && connection_->Alive(); }

// Asked before every statement of a read snapshot: a kept statement knows the answer.
bool PostgresSession::OnlyReads(const StatementRequest& request) {
  if (request.type != adCmdText) return false;
  const auto kept = kept_by_key_.find(request.text);
  return kept != kept_by_key_.end() ? kept->second->statement.only_reads
                                    : TextOnlyReads(request.text);
}

// Inside a transaction of the holder's own there is nothing to begin.
void PostgresSession::BeginRead() {
  if (PQtransactionStatus(connection_->get()) != PQTRANS_IDLE) return;
  begin_pending_ = true;
  reading_ = true;
}

// COMMIT ends a transaction that a failure aborted as a rollback, without an error.
void PostgresSession::Commit() {
  if (!std::exchange(reading_, false)) return;
  ForgetReadsAhead();
  if (std::exchange(begin_pending_, false)) return;  // nothing ran: nothing began
  if (PQtransactionStatus(connection_->get()) == PQTRANS_IDLE) return;
  limit_ = StatementCeiling();
  Control("COMMIT");
}

bool PostgresSession::RetryOutsideSnapshot() const {
  return PostgresRetryOutsideSnapshot(failed_state_);
}

void PostgresSession::Fail(const PGresult* result, PostgresStage stage) {
  failed_state_ = FailureState(result);
  const char* severity =
      result ? PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
  // 08: the link failed; 57P0x: the server is shutting down or restarting and ends the link; a
  // FATAL error ends it too.
  if (PQstatus(connection_->get()) != CONNECTION_OK || failed_state_.starts_with("08") ||
      failed_state_.starts_with("57P0") || (severity && std::strcmp(severity, "FATAL") == 0)) {
    broken_ = true;
  }
  Text description = FailureDescription(result, connection_->get(), stage);
  // 57014: the server cancelled the statement at its statement_timeout.
  if (failed_state_ == "57014") {
    description = u"the statement ran longer than its limit of " + DecimalText(limit_.count()) +
                  u" ms and was stopped: " + description;
  }
  RaiseProviderError(kPostgresProviderName, connection_->Masked(std::move(description)));
}

void PostgresSession::FailUnanswered() {
  FailBroken(u"the server did not answer within " + DecimalText(limit_.count()) +
             u" ms, the statement's limit, and the connection was closed");
}

void PostgresSession::FailBroken(Text description) {
  broken_ = true;
  RaiseProviderError(kPostgresProviderName, description);
}

}  // namespace kalvune::ado
