#include "platform/ado/sqlite_provider.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/ado/connect_string.h"
#include "platform/ado/shape_verdicts.h"
#include "platform/ado/sql_lexer.h"
#include "platform/ado/statement_cache.h"
#include "platform/ado/statement_ceiling.h"
#include "platform/automation/date.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

namespace {

const Text kName = kSqliteProviderName;

// What a column's declared type asks its values to become.
enum class Kind { kAny, kInteger, kDouble, kCurrency, kBool, kDate, kText, kBlob };

struct DeclaredType {
  Kind kind;
  DataTypeEnum type;
};

bool Has(const std::string& upper, const char* word) {
  return upper.find(word) != std::string::npos;
}

DeclaredType FromDeclaration(const char* declared) {
  if (!declared) return {Kind::kAny, adEmpty};
  std::string upper(declared);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (Has(upper, "BOOL")) return {Kind::kBool, adBoolean};
  if (Has(upper, "BIGINT")) return {Kind::kInteger, adBigInt};
  if (Has(upper, "SMALLINT")) return {Kind::kInteger, adSmallInt};
  if (Has(upper, "TINYINT")) return {Kind::kInteger, adTinyInt};
  if (Has(upper, "INT")) return {Kind::kInteger, adInteger};
  if (Has(upper, "MONEY")) return {Kind::kCurrency, adCurrency};
  if (Has(upper, "DATETIME") || Has(upper, "TIMESTAMP")) return {Kind::kDate, adDBTimeStamp};
  if (Has(upper, "DATE")) return {Kind::kDate, adDBDate};
  if (Has(upper, "TIME")) return {Kind::kDate, adDBTime};
  if (Has(upper, "CHAR") || Has(upper, "CLOB") || Has(upper, "TEXT")) {
    return {Kind::kText, adVarWChar};
  }
  if (Has(upper, "BLOB")) return {Kind::kBlob, adLongVarBinary};
  if (Has(upper, "REAL") || Has(upper, "FLOA") || Has(upper, "DOUB")) {
    return {Kind::kDouble, adDouble};
  }
  if (Has(upper, "NUMERIC") || Has(upper, "DECIMAL")) return {Kind::kDouble, adNumeric};
  return {Kind::kAny, adEmpty};
}

DataTypeEnum FromStorageClass(int storage) {
  switch (storage) {
    case SQLITE_INTEGER:
      return adInteger;
    case SQLITE_FLOAT:
      return adDouble;
    case SQLITE_BLOB:
      return adLongVarBinary;
    default:
      return adVarWChar;
  }
}

std::string IsoDateText(Date date) {
  std::string text = DateTimeText(date);
  // A date without a time of day is written as a date alone.
  if (text.ends_with(" 00:00:00")) text.resize(10);
  return text;
}

Text Utf16Of(const void* text) { return text ? Text(static_cast<const char16_t*>(text)) : Text(); }

[[noreturn]] void RaiseDatabaseError(sqlite3* db) {
  RaiseProviderError(kName, Utf16Of(sqlite3_errmsg16(db)));
}

Variant ColumnValue(sqlite3_stmt* statement, int column, Kind kind) {
  const int storage = sqlite3_column_type(statement, column);
  switch (storage) {
    case SQLITE_NULL:
      return Variant::Null();
    case SQLITE_INTEGER: {
      const sqlite3_int64 value = sqlite3_column_int64(statement, column);
      if (kind == Kind::kBool) return Variant(value != 0);
      if (kind == Kind::kDouble) return Variant(static_cast<double>(value));
      if (kind == Kind::kCurrency) return Variant(Currency{value * Currency::kScale});
      return IntegerValue(value);
    }
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(statement, column);
      if (kind == Kind::kBool) return Variant(value != 0);
      if (kind == Kind::kCurrency) {
        return Variant(Currency{static_cast<std::int64_t>(std::llround(value * Currency::kScale))});
      }
      return Variant(value);
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      return Variant(ByteArray(data, data + size));
    }
    default: {
      // Read as stored (UTF-8) and converted once: asking SQLite for UTF-16 would convert into a
      // buffer of its own first.
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const int bytes = sqlite3_column_bytes(statement, column);
      const std::string_view text(data ? data : "", static_cast<std::size_t>(bytes));
      Date date;
      if (kind == Kind::kDate && !text.empty() && ReadIsoDate(text, date) == text.size()) {
        return Variant(date);
      }
      return Variant(FromUtf8(text));
    }
  }
}

// SQLite's grammar reads ISNULL as the postfix operator "x ISNULL", so a call ISNULL(a, b)
// written for SQL Server cannot reach a function of that name. Outside string literals and
// quoted names, the call becomes IFNULL(a, b), which means the same for two arguments.
Text RewriteIsNullCalls(TextView sql) {
  Text out;
  out.reserve(sql.size());
  SqlLexer lexer(sql);
  SqlToken pending_word;  // an ISNULL whose next token decides
  bool pending = false;
  const auto flush = [&](bool call) {
    if (pending) out.append(call ? TextView(u"IFNULL") : lexer.text(pending_word));
    pending = false;
  };
  Text spaces;  // what stands between a pending ISNULL and the next token
  for (SqlToken token; lexer.Next(token);) {
    if (pending && token.kind == SqlToken::Kind::kSpace) {
      spaces.append(lexer.text(token));
      continue;
    }
    flush(token.kind == SqlToken::Kind::kSymbol && lexer.text(token) == u"(");
    out.append(spaces);
    spaces.clear();
    if (token.kind == SqlToken::Kind::kWord && EqualsIgnoreCase(lexer.text(token), u"ISNULL")) {
      pending_word = token;
      pending = true;
      continue;
    }
    out.append(lexer.text(token));
  }
  flush(false);
  out.append(spaces);
  return out;
}

// One prepared statement of a session, with what its columns declare.
struct Prepared {
  sqlite3_stmt* statement = nullptr;
  // Reads only: BEGIN, COMMIT and their kin are no reads, though SQLite calls them read-only.
  bool only_reads = false;
  bool in_use = false;
  std::vector<Text> names;
  std::vector<DeclaredType> declared;
  Columns columns;  // of the last run

  Prepared(sqlite3_stmt* prepared, bool reads) : statement(prepared), only_reads(reads) {
    ReadColumns();
  }
  ~Prepared() { sqlite3_finalize(statement); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  // The columns of a run after its first step (`has_row`: the step gave a row). A column without
  // a declared type (an expression) takes the storage class of the first row's value. Most runs
  // find the same columns as the run before and share them; a statement that SQLite prepared
  // anew for a changed schema (a column added under SELECT *, a table made again with other
  // types) answers with its columns as they are now.
  const Columns& ColumnsOfRun(bool has_row) {
    if (sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0) != reprepared) {
      ReadColumns();
      columns = nullptr;
    }
    const auto type_of = [&](std::size_t i) {
      if (declared[i].type != adEmpty) return declared[i].type;
      return has_row ? FromStorageClass(sqlite3_column_type(statement, static_cast<int>(i)))
                     : adVarWChar;
    };
    bool same = columns != nullptr && columns->size() == names.size();
    for (std::size_t i = 0; same && i < names.size(); ++i) same = (*columns)[i].type == type_of(i);
    if (!same) {
      auto fresh = std::make_shared<std::vector<Column>>();
      for (std::size_t i = 0; i < names.size(); ++i) {
        fresh->push_back(Column{names[i], type_of(i), 0});
      }
      columns = std::move(fresh);
    }
    return columns;
  }

 private:
  void ReadColumns() {
    reprepared = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
    names.clear();
    declared.clear();
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
      names.push_back(Utf16Of(sqlite3_column_name16(statement, i)));
      declared.push_back(FromDeclaration(sqlite3_column_decltype(statement, i)));
    }
  }

  int reprepared = 0;  // SQLite's count of its own re-prepares when the columns were read
};

// One run of a prepared statement: when it ends, the statement is reset for its next run.
class Run {
 public:
  explicit Run(std::shared_ptr<Prepared> prepared) : prepared_(std::move(prepared)) {
    prepared_->in_use = true;
  }
  ~Run() {
    sqlite3_reset(prepared_->statement);
    sqlite3_clear_bindings(prepared_->statement);
    prepared_->in_use = false;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  sqlite3_stmt* statement() const { return prepared_->statement; }
  Prepared& prepared() const { return *prepared_; }

 private:
  std::shared_ptr<Prepared> prepared_;
};

class SqliteSession;

// Steps a statement under the session's limit; raises on failure.
int Step(SqliteSession& session, sqlite3_stmt* statement);

class SqliteRows : public RowStream {
 public:
  // Takes the run after its first step (`has_row`: that step gave a row).
  SqliteRows(SqliteSession& session, std::unique_ptr<Run> run, bool has_row)
      : session_(session),
        run_(std::move(run)),
        has_row_(has_row),
        columns_(run_->prepared().ColumnsOfRun(has_row)) {}

  const Columns& columns() const override { return columns_; }

  bool Next(std::vector<Variant>& row) override {
    if (!has_row_) return false;
    const std::vector<DeclaredType>& declared = run_->prepared().declared;
    row.clear();
    row.reserve(declared.size());
    for (std::size_t i = 0; i < declared.size(); ++i) {
      row.push_back(ColumnValue(run_->statement(), static_cast<int>(i), declared[i].kind));
    }
    has_row_ = Step(session_, run_->statement()) == SQLITE_ROW;
    return true;
  }

 private:
  SqliteSession& session_;
  std::unique_ptr<Run> run_;
  bool has_row_;
  Columns columns_;
};

void Bind(sqlite3_stmt* statement, int index, const BoundParameter& parameter) {
  const Variant& value = parameter.value;
  int rc = SQLITE_OK;
  switch (value.type()) {
    case VarType::kEmpty:
    case VarType::kNull:
      rc = sqlite3_bind_null(statement, index);
      break;
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kByte:
      rc = sqlite3_bind_int64(statement, index, ToInt32(value));
      break;
    case VarType::kBool:
      rc = sqlite3_bind_int(statement, index, ToBool(value) ? 1 : 0);
      break;
    case VarType::kDate: {
      rc = sqlite3_bind_text(statement, index, IsoDateText(*value.get_if<Date>()).c_str(), -1,
                             SQLITE_TRANSIENT);
      break;
    }
    case VarType::kText: {
      const Text& text = *value.get_if<Text>();
      rc = sqlite3_bind_text16(statement, index, text.data(),
                               static_cast<int>(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
      break;
    }
    case VarType::kByteArray: {
      const ByteArray& bytes = *value.get_if<ByteArray>();
      rc = sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT);
      break;
    }
    default:
      rc = sqlite3_bind_double(statement, index, ToDouble(value));
      break;
  }
  if (rc != SQLITE_OK) RaiseDatabaseError(sqlite3_db_handle(statement));
}

// BEGIN, COMMIT and their kin.
bool ControlsTransaction(TextView sql) {
  const TextView word = FirstWord(sql);
  for (TextView control : {u"BEGIN", u"COMMIT", u"END", u"ROLLBACK", u"SAVEPOINT", u"RELEASE"}) {
    if (EqualsIgnoreCase(word, control)) return true;
  }
  return false;
}

// The identity of a file: the pool drops a session whose path now names another file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

class SqliteSession : public Session {
 public:
  SqliteSession(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {
    identity_ = IdentityOf(path_);
    // Checked every thousand virtual machine steps: a statement past its limit is interrupted.
    sqlite3_progress_handler(db_, 1000, &SqliteSession::OnProgress, this);
  }
  ~SqliteSession() override {
    recent_plans_.Clear();
    cache_.Clear();
    sqlite3_close_v2(db_);
  }

  StatementResult Execute(const StatementRequest& request) override {
    if (request.type == adCmdStoredProc) {
      RaiseProviderError(kName, u"stored procedures are not supported by the SQLite provider");
    }
    StartLimit(request.timeout_seconds);
    const std::shared_ptr<const Planned> planned = Plan(request.text);
    if (!planned->prepared) return {};  // only white space or comments
    auto run = std::make_unique<Run>(planned->prepared);
    for (std::size_t i = 0; i < request.parameters.size(); ++i) {
      Bind(run->statement(), static_cast<int>(i + 1), request.parameters[i]);
    }
    for (std::size_t i = 0; i < planned->numbers.size(); ++i) {
      if (sqlite3_bind_int(run->statement(), static_cast<int>(i + 1), planned->numbers[i]) !=
          SQLITE_OK) {
        RaiseDatabaseError(db_);
      }
    }
    int rc = Step(*this, run->statement());
    if (sqlite3_column_count(run->statement()) == 0) {
      while (rc == SQLITE_ROW) rc = Step(*this, run->statement());
      return {nullptr, sqlite3_changes64(db_)};
    }
    StatementResult result;
    result.rows = std::make_unique<SqliteRows>(*this, std::move(run), rc == SQLITE_ROW);
    return result;
  }

  // Raises the failure of a step or a prepare, naming the limit when the statement ran into it.
  [[noreturn]] void RaiseStepError(int rc) {
    const Text limit = DecimalText(limit_.count());
    if (rc == SQLITE_INTERRUPT && interrupted_) {
      RaiseProviderError(
          kName, u"the statement ran longer than its limit of " + limit + u" ms and was stopped");
    }
    if (rc == SQLITE_BUSY) {
      RaiseProviderError(kName,
                         u"the database stayed locked by another connection for longer "
                         u"than the statement's limit of " +
                             limit + u" ms");
    }
    RaiseDatabaseError(db_);
  }

  // Gives the statement its limit again: each step of a cursor may take that long.
  void RenewLimit() {
    interrupted_ = false;
    deadline_ = std::chrono::steady_clock::now() + limit_;
  }

  std::vector<std::pair<Text, Variant>> Properties() override {
    // The ODBC bitmasks of the functions SQLite offers under their ODBC meaning.
    constexpr std::int32_t kNumeric = 0x1 | 0x400000;                              // ABS, ROUND
    constexpr std::int32_t kString = 0x8 | 0x10 | 0x100 | 0x400 | 0x800 | 0x4000;  // LTRIM ...
    constexpr std::int32_t kSystem = 0x4;                                          // IFNULL
    constexpr std::int32_t kTimeDate = 0x20000 | 0x40000 | 0x80000;                // CURRENT_*
    return {
        {u"DBMS Name", Variant(Text(u"SQLite"))},
        {u"DBMS Version", Variant(FromUtf8(sqlite3_libversion()))},
        {u"Multiple Results", Variant(std::int32_t{0})},
        {u"Like Escape Clause", Variant(Text(u"Y"))},
        {u"Integrity Enhancement Facility", Variant(true)},
        {u"Numeric Functions", Variant(kNumeric)},
        {u"String Functions", Variant(kString)},
        {u"System Functions", Variant(kSystem)},
        {u"Time/Date Functions", Variant(kTimeDate)},
    };
  }

  void Reset() override {
    reading_ = false;
    if (!sqlite3_get_autocommit(db_) &&
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
      RaiseDatabaseError(db_);
    }
  }

  // The file at the path must still be the file that was opened: a database replaced by a
  // changed copy is opened afresh instead of read from the old, deleted file.
  // The file at the path is looked at again at most every kIdentityRecheck: a replaced file is
  // noticed that much later, and a page of forty statements outside a snapshot pays one `stat`
  // instead of forty.
  bool Alive() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - identity_checked_ < kIdentityRecheck) return identity_.has_value();
    identity_checked_ = now;
    return identity_ && IdentityOf(path_) == identity_;
  }

  // Exact: SQLite knows of each prepared statement whether it writes. A statement that fails to
  // prepare is told no read: it runs outside the snapshot and fails there, as it would anywhere,
  // where every wrapper of the session sees it.
  bool OnlyReads(const StatementRequest& request) override {
    if (request.type != adCmdText) return false;
    StartLimit(request.timeout_seconds);  // reading the schema may wait for a lock
    try {
      const std::shared_ptr<const Planned> planned = Plan(request.text);
      return !planned->prepared || planned->prepared->only_reads;
    } catch (const AutomationError&) {
      return false;
    }
  }

  // A deferred BEGIN: the first read takes the shared lock and the snapshot with it. Inside a
  // transaction of the holder's own there is nothing to begin.
  std::size_t MemoryUsed() const override {
    std::size_t total = 0;
    for (int status :
         {SQLITE_DBSTATUS_CACHE_USED, SQLITE_DBSTATUS_SCHEMA_USED, SQLITE_DBSTATUS_STMT_USED}) {
      int current = 0, highest = 0;
      if (sqlite3_db_status(db_, status, &current, &highest, 0) == SQLITE_OK) {
        total += static_cast<std::size_t>(std::max(current, 0));
      }
    }
    return total;
  }

  void BeginRead() override {
    if (!sqlite3_get_autocommit(db_)) return;
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) RaiseDatabaseError(db_);
    reading_ = true;
  }

  // A failure may have rolled the transaction back already (SQLITE_FULL, SQLITE_IOERR ...).
  void Commit() override {
    if (!std::exchange(reading_, false) || sqlite3_get_autocommit(db_)) return;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      RaiseDatabaseError(db_);
    }
  }

 private:
  static constexpr std::size_t kCacheLimit = 256;
  static constexpr std::size_t kRecentPlans = 64;
  static constexpr std::chrono::milliseconds kIdentityRecheck{100};

  // A statement ready to run: prepared, and the numbers its text gave up to parameters.
  struct Planned {
    std::shared_ptr<Prepared> prepared;  // null for a text of only white space or comments
    std::vector<std::int32_t> numbers;
  };

  // The statement for `text`. A text run lately is found as it is (a read snapshot asks for the
  // plan twice: whether it reads, then to run it). Any other text is prepared by its shape (the
  // numbers it compares with taken out, so that one prepared statement serves every group, user
  // and id): the kept statement of the shape unless a cursor still reads it, prepared and kept
  // otherwise. A shape that does not serve its texts (shape_verdicts.h) runs them as written.
  std::shared_ptr<const Planned> Plan(const Text& text) {
    if (std::shared_ptr<Planned> recent = recent_plans_.Find(text)) {
      if (!recent->prepared || !recent->prepared->in_use) return recent;
    }
    StatementShape shape = ShapeOf(text, Placeholder::kQuestionMark);
    std::optional<bool> verdict;
    if (!shape.numbers.empty()) {
      verdict = ShapeVerdicts::Instance().Find(shape.text);
      if (verdict == false) shape = {text, {}};
    }
    std::shared_ptr<Prepared> prepared = cache_.Find(shape.text);
    const bool one_off = prepared && prepared->in_use;
    if (!prepared || one_off) {
      if (shape.numbers.empty() || verdict) {
        prepared = PrepareText(shape.text, !one_off);
      } else if (!(prepared = PrepareShape(shape, text, !one_off))) {
        return Plan(text);  // as written from now on
      }
    }
    auto planned =
        std::make_shared<Planned>(Planned{std::move(prepared), std::move(shape.numbers)});
    if (!one_off) recent_plans_.Insert(text, planned);
    return planned;
  }

  // Prepares `sql` (the ISNULL calls rewritten), kept in the cache when `keep`.
  std::shared_ptr<Prepared> PrepareText(const Text& sql_text, bool keep) {
    const Text sql = RewriteIsNullCalls(sql_text);
    sqlite3_stmt* statement = nullptr;
    const void* tail = nullptr;
    // Reading the schema may wait for a lock, as a step does.
    const int rc =
        sqlite3_prepare16_v3(db_, sql.data(), static_cast<int>(sql.size() * sizeof(char16_t)),
                             keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement, &tail);
    if (rc != SQLITE_OK) RaiseStepError(rc);
    if (!statement) return nullptr;
    auto prepared = std::make_shared<Prepared>(
        statement, sqlite3_stmt_readonly(statement) && !ControlsTransaction(sql_text));
    // A second statement would be dropped without a word: refuse the text instead.
    const std::size_t used = static_cast<const char16_t*>(tail) - sql.data();
    if (sql.find_first_not_of(u" \t\r\n;", used) != Text::npos) {
      RaiseProviderError(kName, u"the SQLite provider runs one statement at a time");
    }
    if (keep) cache_.Insert(sql_text, prepared);
    return prepared;
  }

  // Prepares a shape not judged yet and judges it; null when it does not serve its texts. A shape
  // that fails to prepare where its text prepares does not serve it; where the text fails too,
  // the text's own error is raised.
  std::shared_ptr<Prepared> PrepareShape(const StatementShape& shape, const Text& text, bool keep) {
    std::shared_ptr<Prepared> shaped;
    try {
      shaped = PrepareText(shape.text, keep);
    } catch (const AutomationError&) {
      // A lock or the limit stops the text as it stopped its shape: nothing to judge by.
      const int code = sqlite3_errcode(db_);
      if (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_INTERRUPT) throw;
      PrepareText(text, false);
      ShapeVerdicts::Instance().Record(shape.text, false);
      return nullptr;
    }
    // No statement at all (SQLite stops at a NUL character) stands for no text.
    const bool serves = shaped && AnswersAsWritten(*shaped, shape, text);
    ShapeVerdicts::Instance().Record(shape.text, serves);
    if (serves) return shaped;
    cache_.Erase(shape.text);
    return nullptr;
  }

  // True when SQLite reads a placeholder for each number of `shape`, and the shaped statement
  // answers with the columns of the text as written.
  bool AnswersAsWritten(const Prepared& shaped, const StatementShape& shape, const Text& text) {
    if (sqlite3_bind_parameter_count(shaped.statement) != std::ssize(shape.numbers)) return false;
    const std::shared_ptr<Prepared> written = PrepareText(text, false);
    return written && written->names == shaped.names;
  }

  void StartLimit(std::int32_t timeout_seconds) {
    const std::chrono::milliseconds limit = StatementLimit(timeout_seconds);
    if (limit != limit_) {
      limit_ = limit;
      sqlite3_busy_timeout(db_, static_cast<int>(std::min<std::int64_t>(
                                    limit_.count(), std::numeric_limits<int>::max())));
    }
    RenewLimit();
  }

  static int OnProgress(void* self) {
    auto* session = static_cast<SqliteSession*>(self);
    if (std::chrono::steady_clock::now() < session->deadline_) return 0;
    session->interrupted_ = true;
    return 1;
  }

  sqlite3* db_;
  std::string path_;
  std::optional<FileIdentity> identity_;
  std::chrono::steady_clock::time_point identity_checked_ = std::chrono::steady_clock::now();
  StatementCache<Prepared> cache_{kCacheLimit};         // by shape
  StatementCache<Planned> recent_plans_{kRecentPlans};  // by text
  std::chrono::milliseconds limit_{0};
  std::chrono::steady_clock::time_point deadline_;
  bool interrupted_ = false;
  bool reading_ = false;  // BeginRead began the transaction open now
};

int Step(SqliteSession& session, sqlite3_stmt* statement) {
  session.RenewLimit();
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) session.RaiseStepError(rc);
  return rc;
}

// A connect string's settings: "Data Source" and "Mode".
struct Settings {
  std::string path;             // absolute, without "." and ".." parts
  bool given_absolute = false;  // the same whatever the working folder
  bool create = false;
};

Settings ReadConnectString(TextView connect_string) {
  Settings settings;
  Text source;
  const ConnectString pairs(connect_string);
  for (const auto& [key, value] : pairs.pairs()) {
    if (EqualsIgnoreCase(key, u"Data Source")) {
      source = value;
    } else if (EqualsIgnoreCase(key, u"Mode")) {
      settings.create = EqualsIgnoreCase(value, u"Create");
    } else {
      RaiseProviderError(kName, u"unknown connect string keyword: " + key);
    }
  }
  if (source.empty()) RaiseProviderError(kName, u"the connect string names no Data Source");
  // A file name, never a URI: made absolute, the name handed to SQLite starts with "/", so that
  // "file:..." is the file of that name in the working folder and not a URI of another file.
  std::error_code ignored;
  settings.given_absolute = std::filesystem::path(ToUtf8(source)).is_absolute();
  settings.path = std::filesystem::absolute(std::filesystem::path(ToUtf8(source)), ignored)
                      .lexically_normal()
                      .string();
  return settings;
}

class SqliteProvider : public Provider {
 public:
  const Text& name() const override { return kName; }

  std::unique_ptr<Session> Connect(TextView connect_string, TextView, TextView) override {
    const Settings settings = ReadConnectString(connect_string);
    sqlite3* db = nullptr;
    // No URI handling, and no symbolic link as the file: the file opened is the one named.
    const int flags = SQLITE_OPEN_READWRITE | (settings.create ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(settings.path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      Text message = db ? Utf16Of(sqlite3_errmsg16(db)) : FromUtf8(sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      RaiseProviderError(kName, message + u": " + FromUtf8(settings.path));
    }
    return std::make_unique<SqliteSession>(db, settings.path);
  }

  // Asked at every open: a thread's callers mostly repeat one connect string, so the last answer
  // is kept when it does not depend on the working folder.
  Text CanonicalConnectString(TextView connect_string) const override {
    thread_local Text last_given, last_canonical;
    if (connect_string == last_given && !last_canonical.empty()) return last_canonical;
    Text canonical;
    bool keep = false;
    try {
      const Settings settings = ReadConnectString(connect_string);
      canonical =
          u"Data Source=" + FromUtf8(settings.path) + (settings.create ? u";Mode=Create" : u"");
      keep = settings.given_absolute;
    } catch (const AutomationError&) {
      return Text(connect_string);  // Connect raises the error
    }
    if (!keep) return canonical;
    last_given = Text(connect_string);
    last_canonical = canonical;
    return canonical;
  }
};

}  // namespace

std::shared_ptr<Provider> MakeSqliteProvider() {
  // Settings that SQLite takes only before it starts; when something in the process started it
  // earlier, they are refused and its defaults stay.
  static const bool kConfigured = [] {
    // Without this, SQLite counts every allocation of every connection under one process-wide
    // mutex, which the workers then queue for.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // No page cache allocated in bulk at a connection's first read (20 pages, 82 KB, whatever
    // the database's size): a pooled session of a small database then holds about half as much.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    return true;
  }();
  static_cast<void>(kConfigured);
  return std::make_shared<SqliteProvider>();
}

}  // namespace kalvune::ado
