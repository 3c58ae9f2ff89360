/*
 * Implements the ODBC provider. Connect opens a driver-manager connection and wraps it in an
 * OdbcSession. The session runs each statement on a statement handle that is either its own or one
 * kept prepared for the same text. It binds parameters into ParameterBuffer memory, then either
 * streams the rows through OdbcRows or, when there are output parameters, reads them all into
 * ReadRows first. Every failure goes through RaiseStatementError or RaiseConnectionError. These
 * record the SQLSTATE and mark the session broken or unverified, which Alive consults before the
 * session serves again.
 */
#include "platform/ado/odbc_provider.h"

// clang-format off
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/ado/connect_string.h"
#include "platform/ado/postgres_snapshot_policy.h"
#include "platform/ado/sql_lexer.h"
#include "platform/ado/statement_ceiling.h"
#include "platform/automation/date.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

namespace {

// Wide and every reinterpret_cast between SQLWCHAR and char16_t rely on this equal size.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the wide ODBC API must be UTF-16");

const Text kName = kOdbcProviderName;

SQLWCHAR* Wide(const Text& text) {
  // The const_cast only satisfies the ODBC prototypes; the text must outlive the call that
  // receives the pointer.
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.c_str()));
}

// SQL_NO_DATA counts as failure here, so callers that accept it test for it first.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

struct Diagnostic {
  Text state;
  Text message;
};

// Reads only the first diagnostic record. The length comes back in characters: a 1500-character
// message first fills 1024 units and reports 1500, so the buffer grows to 1501 and the record is
// read again.
Diagnostic ReadDiagnostic(SQLSMALLINT handle_type, SQLHANDLE handle) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  std::vector<SQLWCHAR> message(1024);
  SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, 1, state, &native, message.data(),
                                static_cast<SQLSMALLINT>(message.size()), &length);
  if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
    message.resize(static_cast<std::size_t>(length) + 1);
    rc = SQLGetDiagRecW(handle_type, handle, 1, state, &native, message.data(),
                        static_cast<SQLSMALLINT>(message.size()), &length);
  }
  // This fallback's HY000 state makes RaiseStatementError mark the session unverified.
  if (!Succeeded(rc)) return {u"HY000", u"the ODBC driver reported a failure without a message"};
  // The state is five characters; the message length is clamped to the buffer in case the second
  // read still truncated.
  return {Text(reinterpret_cast<const char16_t*>(state), 5),
          Text(reinterpret_cast<const char16_t*>(message.data()),
               std::min<std::size_t>(static_cast<std::size_t>(length), message.size()))};
}

SQLHENV Environment() {
  // One environment for the whole process, created on first use with thread-safe static
  // initialisation. The ODBC 3 version is set before any connection handle is allocated from it.
  static SQLHENV environment = [] {
    SQLHENV handle = SQL_NULL_HENV;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
      RaiseProviderError(kName, u"the ODBC driver manager cannot allocate an environment");
    }
    SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return handle;
  }();
  return environment;
}

DataTypeEnum AdoType(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
      return adChar;
    case SQL_VARCHAR:
      return adVarChar;
    case SQL_LONGVARCHAR:
      return adLongVarChar;
    case SQL_WCHAR:
      return adWChar;
    case SQL_WLONGVARCHAR:
      return adLongVarWChar;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return adNumeric;
    case SQL_SMALLINT:
      return adSmallInt;
    case SQL_INTEGER:
      return adInteger;
    case SQL_TINYINT:
      return adTinyInt;
    case SQL_BIGINT:
      return adBigInt;
    case SQL_REAL:
      return adSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return adDouble;
    case SQL_BIT:
      return adBoolean;
    case SQL_TYPE_DATE:
      return adDBDate;
    case SQL_TYPE_TIME:
      return adDBTime;
    case SQL_TYPE_TIMESTAMP:
      return adDBTimeStamp;
    case SQL_BINARY:
      return adBinary;
    case SQL_VARBINARY:
      return adVarBinary;
    case SQL_LONGVARBINARY:
      return adLongVarBinary;
    default:
      // Any type not listed, SQL_WVARCHAR among them, is reported as wide text, matching
      // ReadColumn, which reads such columns as text.
      return adVarWChar;
  }
}

Date DateOf(const SQL_TIMESTAMP_STRUCT& t) {
  Date date = MakeDate(CivilTime{t.year, t.month, t.day, t.hour, t.minute, t.second});
  // The fraction is in nanoseconds: 500,000,000 adds 0.5 s, about 5.79e-6 of a day.
  date.days += static_cast<double>(t.fraction) / 1e9 / 86400.0;
  return date;
}

SQL_TIMESTAMP_STRUCT TimestampOf(Date date) {
  const CivilTime t = SplitDate(date);
  // The fraction stays zero, so a bound date carries whole seconds only.
  SQL_TIMESTAMP_STRUCT out{};
  out.year = static_cast<SQLSMALLINT>(t.year);
  out.month = static_cast<SQLUSMALLINT>(t.month);
  out.day = static_cast<SQLUSMALLINT>(t.day);
  out.hour = static_cast<SQLUSMALLINT>(t.hour);
  out.minute = static_cast<SQLUSMALLINT>(t.minute);
  out.second = static_cast<SQLUSMALLINT>(t.second);
  return out;
}

// A statement handle that a session keeps prepared for its text, lent to one run at a time.
struct PreparedHandle {
  explicit PreparedHandle(SQLHSTMT prepared) : handle(prepared) {}
  ~PreparedHandle() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
  PreparedHandle(const PreparedHandle&) = delete;
  PreparedHandle& operator=(const PreparedHandle&) = delete;
  SQLHSTMT handle;
  bool in_use = false;
};

// The statement handle of one run: a handle of its own, freed with the object, or a kept one,
// closed and given back.
class StatementHandle {
 public:
  explicit StatementHandle(SQLHSTMT handle) : handle_(handle) {}
  explicit StatementHandle(std::shared_ptr<PreparedHandle> kept)
      : handle_(kept->handle), kept_(std::move(kept)) {
    // Marks the kept handle busy, so Statement will not lend it to a second run while these rows
    // are read.
    kept_->in_use = true;
  }
  ~StatementHandle() {
    if (kept_) {
      // Closing the cursor and dropping the bindings leaves the kept handle ready for the next
      // SQLExecute with fresh parameters.
      SQLFreeStmt(handle_, SQL_CLOSE);
      SQLFreeStmt(handle_, SQL_RESET_PARAMS);
      kept_->in_use = false;
    } else if (handle_ != SQL_NULL_HSTMT) {
      SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    }
  }
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  SQLHSTMT get() const { return handle_; }
  bool prepared() const { return kept_ != nullptr; }
  // Hands the handle to a keeper.
  SQLHSTMT release() { return std::exchange(handle_, SQLHSTMT{SQL_NULL_HSTMT}); }

 private:
  SQLHSTMT handle_;
  std::shared_ptr<PreparedHandle> kept_;
};

class OdbcSession;

// Raises the statement's failure; a failure of the link (SQLSTATE class 08) or a timeout that
// left the link in doubt marks the session broken.
[[noreturn]] void RaiseStatementError(OdbcSession& session, SQLHSTMT statement);

// Reads one column of the current row.
Variant ReadColumn(OdbcSession& session, SQLHSTMT statement, SQLUSMALLINT column,
                   SQLSMALLINT sql_type);

// Streams the result set of one statement handle. Columns are described once, at construction;
// each Next fetches a row and reads it column by column.
class OdbcRows : public RowStream {
 public:
  // Reads from `statement`; `owner`, when given, frees it with the rows.
  OdbcRows(OdbcSession& session, SQLHSTMT statement, std::unique_ptr<StatementHandle> owner,
           SQLSMALLINT count)
      : session_(session), statement_(statement), owner_(std::move(owner)) {
    auto columns = std::make_shared<std::vector<Column>>();
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
      // Room for 255 characters plus the terminator; name_length may report more when the name was
      // cut, hence the clamp below.
      SQLWCHAR name[256] = {};
      SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!Succeeded(SQLDescribeColW(statement_, i, name, 256, &name_length, &type, &size, &digits,
                                     &nullable))) {
        RaiseStatementError(session_, statement_);
      }
      // Kept in step with the columns, so that Next reads each column with the conversion its SQL
      // type needs.
      types_.push_back(type);
      columns->push_back(Column{
          Text(reinterpret_cast<const char16_t*>(name), std::min<std::size_t>(name_length, 255)),
          AdoType(type),
          static_cast<std::int32_t>(
              std::min<SQLULEN>(size, std::numeric_limits<std::int32_t>::max()))});
    }
    columns_ = std::move(columns);
  }

  const Columns& columns() const override { return columns_; }

  bool Next(std::vector<Variant>& row) override {
    const SQLRETURN rc = SQLFetch(statement_);
    if (rc == SQL_NO_DATA) return false;
    if (!Succeeded(rc)) RaiseStatementError(session_, statement_);
    row.clear();
    for (std::size_t i = 0; i < types_.size(); ++i) {
      // Columns are read in ascending order, as SQLGetData requires of many drivers.
      row.push_back(ReadColumn(session_, statement_, static_cast<SQLUSMALLINT>(i + 1), types_[i]));
    }
    return true;
  }

 private:
  // Held by reference: the session must stay alive as long as these rows.
  OdbcSession& session_;
  SQLHSTMT statement_;
  // Null when Run reads every row itself and keeps the handle, as on the output-parameter path.
  std::unique_ptr<StatementHandle> owner_;
  std::vector<SQLSMALLINT> types_;
  Columns columns_;
};

// Rows already read, for a procedure whose outputs are only known after its rows.
class ReadRows : public RowStream {
 public:
  ReadRows(Columns columns, std::vector<std::vector<Variant>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}
  const Columns& columns() const override { return columns_; }
  bool Next(std::vector<Variant>& row) override {
    if (next_ >= rows_.size()) return false;
    // Each row is moved out and handed over only once.
    row = std::move(rows_[next_++]);
    return true;
  }

 private:
  Columns columns_;
  std::vector<std::vector<Variant>> rows_;
  std::size_t next_ = 0;
};

// The memory of one bound parameter; it stays in place until the outputs are read.
struct ParameterBuffer {
  SQLSMALLINT c_type = SQL_C_WCHAR;
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  SQLULEN column_size = 0;
  SQLSMALLINT digits = 0;
  std::vector<unsigned char> data;
  SQLLEN indicator = 0;
};

template <class T>
void Store(ParameterBuffer& buffer, const T& value) {
  buffer.data.resize(sizeof(T));
  // Raw bytes of a fixed-size C value; Load reads them back the same way.
  std::memcpy(buffer.data.data(), &value, sizeof(T));
}

template <class T>
T Load(const ParameterBuffer& buffer) {
  T value;
  std::memcpy(&value, buffer.data.data(), sizeof(T));
  return value;
}

// Sizes and fills one parameter's buffer by its type. An output-only parameter still gets full
// room but is sent as NULL. Text example: an output of size 50 with no input gets capacity 50, 102
// bytes with the terminator, column size 50 and indicator SQL_NULL_DATA.
ParameterBuffer PrepareParameter(const BoundParameter& parameter) {
  ParameterBuffer buffer;
  const bool has_input =
      parameter.direction == adParamInput || parameter.direction == adParamInputOutput;
  const bool null_input = !has_input || parameter.value.IsNull() || parameter.value.IsEmpty();
  const DataTypeEnum type = BoundType(parameter);
  switch (type) {
    case adInteger:
    case adSmallInt:
    case adTinyInt:
    case adUnsignedTinyInt:
      buffer.c_type = SQL_C_SLONG;
      // Every integer kind below 64 bits is sent as a 32-bit C value; only adInteger is declared
      // as SQL_INTEGER, the smaller kinds as SQL_SMALLINT.
      buffer.sql_type = type == adInteger ? SQL_INTEGER : SQL_SMALLINT;
      Store<SQLINTEGER>(buffer, null_input ? 0 : ToInt32(parameter.value));
      break;
    case adBigInt:
      buffer.c_type = SQL_C_SBIGINT;
      buffer.sql_type = SQL_BIGINT;
      Store<SQLBIGINT>(buffer, null_input ? 0 : static_cast<SQLBIGINT>(ToDouble(parameter.value)));
      break;
    case adBoolean:
      buffer.c_type = SQL_C_BIT;
      buffer.sql_type = SQL_BIT;
      Store<unsigned char>(buffer, !null_input && ToBool(parameter.value) ? 1 : 0);
      break;
    case adSingle:
    case adDouble:
    case adCurrency:
    case adDecimal:
    case adNumeric:
      // Every decimal and money kind is exchanged as a double.
      buffer.c_type = SQL_C_DOUBLE;
      buffer.sql_type = SQL_DOUBLE;
      Store<double>(buffer, null_input ? 0 : ToDouble(parameter.value));
      break;
    case adDate:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
      buffer.c_type = SQL_C_TYPE_TIMESTAMP;
      buffer.sql_type = SQL_TYPE_TIMESTAMP;
      // 19 is the length of "yyyy-mm-dd hh:mm:ss", matching the whole seconds that TimestampOf
      // fills in.
      buffer.column_size = 19;
      Store(buffer, null_input ? SQL_TIMESTAMP_STRUCT{} : TimestampOf(ToDate(parameter.value)));
      break;
    case adBinary:
    case adVarBinary:
    case adLongVarBinary: {
      buffer.c_type = SQL_C_BINARY;
      buffer.sql_type = SQL_VARBINARY;
      ByteArray bytes;
      if (!null_input) {
        if (const ByteArray* held = parameter.value.get_if<ByteArray>()) bytes = *held;
      }
      buffer.data.assign(bytes.begin(), bytes.end());
      buffer.data.resize(std::max<std::size_t>(
          {bytes.size(), static_cast<std::size_t>(std::max(parameter.size, 0)), 1}));
      buffer.column_size = buffer.data.size();
      buffer.indicator = static_cast<SQLLEN>(bytes.size());
      break;
    }
    default: {
      buffer.c_type = SQL_C_WCHAR;
      buffer.sql_type = SQL_WVARCHAR;
      const Text text = null_input ? Text() : ToText(parameter.value);
      const std::size_t capacity = std::max<std::size_t>(
          {text.size(), static_cast<std::size_t>(std::max(parameter.size, 0)), 1});
      // One extra unit of zeroes leaves room for the terminator the driver writes after an output.
      buffer.data.assign((capacity + 1) * sizeof(char16_t), 0);
      std::memcpy(buffer.data.data(), text.data(), text.size() * sizeof(char16_t));
      buffer.column_size = capacity;
      // The indicator counts bytes of input, not characters.
      buffer.indicator = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
      break;
    }
  }
  // Fixed-size C types take their length from the type, so their indicator is zeroed.
  if (buffer.c_type != SQL_C_WCHAR && buffer.c_type != SQL_C_BINARY) buffer.indicator = 0;
  // Null input overrides any length set above.
  if (null_input) buffer.indicator = SQL_NULL_DATA;
  return buffer;
}

Variant OutputValue(const ParameterBuffer& buffer) {
  if (buffer.indicator == SQL_NULL_DATA) return Variant::Null();
  switch (buffer.c_type) {
    case SQL_C_SLONG:
      return Variant(static_cast<std::int32_t>(Load<SQLINTEGER>(buffer)));
    case SQL_C_SBIGINT:
      return IntegerValue(Load<SQLBIGINT>(buffer));
    case SQL_C_BIT:
      return Variant(Load<unsigned char>(buffer) != 0);
    case SQL_C_DOUBLE:
      return Variant(Load<double>(buffer));
    case SQL_C_TYPE_TIMESTAMP:
      return Variant(DateOf(Load<SQL_TIMESTAMP_STRUCT>(buffer)));
    case SQL_C_BINARY: {
      const std::size_t size =
          std::min<std::size_t>(static_cast<std::size_t>(buffer.indicator), buffer.data.size());
      return Variant(ByteArray(buffer.data.begin(), buffer.data.begin() + size));
    }
    default: {
      const std::size_t units =
          buffer.indicator == SQL_NTS
              ? Text(reinterpret_cast<const char16_t*>(buffer.data.data())).size()
              : std::min<std::size_t>(static_cast<std::size_t>(buffer.indicator) / 2,
                                      buffer.data.size() / 2 - 1);
      return Variant(Text(reinterpret_cast<const char16_t*>(buffer.data.data()), units));
    }
  }
}

SQLSMALLINT ParameterDirection(ParameterDirectionEnum direction) {
  switch (direction) {
    case adParamOutput:
    // A return value is bound as an ordinary output, at its position among the call's markers.
    case adParamReturnValue:
      return SQL_PARAM_OUTPUT;
    case adParamInputOutput:
      return SQL_PARAM_INPUT_OUTPUT;
    default:
      return SQL_PARAM_INPUT;
  }
}

class OdbcSession : public Session {
 public:
  explicit OdbcSession(SQLHDBC connection) : connection_(connection) {
    const Text dbms = InfoText(SQL_DBMS_NAME);
    // Oracle needs a table in a SELECT, so its ping reads from DUAL.
    ping_ = EqualsIgnoreCase(dbms, u"Oracle") ? u"SELECT 1 FROM DUAL" : u"SELECT 1";
    // Turns on the PostgreSQL snapshot modes in BeginRead and the statement_timeout ceiling in
    // ApplyCeiling.
    postgres_ = EqualsIgnoreCase(dbms, u"PostgreSQL");
  }
  ~OdbcSession() override {
    // The kept statement handles are freed before the connection they belong to is disconnected
    // and freed.
    prepared_.clear();
    SQLDisconnect(connection_);
    SQLFreeHandle(SQL_HANDLE_DBC, connection_);
  }

  void MarkBroken() { broken_ = true; }
  // Setting the epoch puts the session past kTrustedIdle, so the next Alive pings the server.
  void MarkUnverified() { last_used_ = {}; }
  void set_failed_state(const Text& state) { failed_state_ = ToUtf8(state); }

  StatementResult Execute(const StatementRequest& request) override {
    last_used_ = std::chrono::steady_clock::now();
    // Cleared first, so that a state left by an earlier failure cannot trigger the retry below.
    failed_state_.clear();
    Text sql = request.text;
    if (request.type == adCmdStoredProc) {
      // Builds the ODBC call escape with one marker per parameter: "p" with two parameters becomes
      // "{call p(?,?)}", and with none "{call p}".
      sql = u"{call " + request.text;
      for (std::size_t i = 0; i < request.parameters.size(); ++i) sql += i == 0 ? u"(?" : u",?";
      sql += request.parameters.empty() ? u"}" : u")}";
    }
    try {
      return Run(request, sql);
    } catch (const AutomationError&) {
      if (!PostgresPlanChanged(failed_state_)) throw;
      // The server dropped the kept plan: the statement is prepared anew. Inside a transaction
      // the failure ended it, and the read snapshot runs the statement again outside.
      prepared_.erase(sql);
      if (!InAutocommit()) throw;
      failed_state_.clear();
      // The statement is retried once; a failure of the retry propagates.
      return Run(request, sql);
    }
  }

  StatementResult Run(const StatementRequest& request, const Text& sql) {
    auto statement = Statement(sql);
    // limit_ serves ApplyCeiling and the timeout message of RaiseStatementError.
    limit_ = StatementLimit(request.timeout_seconds);
    SQLSetStmtAttrW(statement->get(), SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(
                        static_cast<SQLULEN>(std::max<std::int32_t>(request.timeout_seconds, 0))),
                    0);
    // Runs after the zero timeout set above, so the ceiling's value is the one that stands on
    // drivers other than PostgreSQL.
    if (request.timeout_seconds <= 0) ApplyCeiling(statement->get());
    std::vector<ParameterBuffer> buffers;
    // Reserved so that no buffer moves while the rest are added; binding starts only once all are
    // in place.
    buffers.reserve(request.parameters.size());
    bool has_output = false;
    for (const BoundParameter& parameter : request.parameters) {
      buffers.push_back(PrepareParameter(parameter));
      has_output = has_output || parameter.direction != adParamInput;
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      ParameterBuffer& buffer = buffers[i];
      const SQLRETURN rc =
          SQLBindParameter(statement->get(), static_cast<SQLUSMALLINT>(i + 1),
                           ParameterDirection(request.parameters[i].direction), buffer.c_type,
                           buffer.sql_type, buffer.column_size, buffer.digits, buffer.data.data(),
                           static_cast<SQLLEN>(buffer.data.size()), &buffer.indicator);
      if (!Succeeded(rc)) RaiseStatementError(*this, statement->get());
    }
    const SQLRETURN rc = statement->prepared()
                             ? SQLExecute(statement->get())
                             : SQLExecDirectW(statement->get(), Wide(sql), SQL_NTS);
    // An UPDATE or DELETE that touches no row answers SQL_NO_DATA: that is success.
    if (!Succeeded(rc) && rc != SQL_NO_DATA) RaiseStatementError(*this, statement->get());

    StatementResult result;
    SQLSMALLINT columns = 0;
    // After SQL_NO_DATA there is no result set, and columns stays 0.
    if (rc != SQL_NO_DATA && !Succeeded(SQLNumResultCols(statement->get(), &columns))) {
      RaiseStatementError(*this, statement->get());
    }
    if (columns == 0) {
      SQLLEN affected = -1;
      // A failed SQLRowCount leaves -1, meaning the count is unknown.
      if (rc != SQL_NO_DATA) SQLRowCount(statement->get(), &affected);
      result.rows_affected = rc == SQL_NO_DATA ? 0 : affected;
    } else if (!has_output) {
      // The handle is read before the unique_ptr is moved, since the order in which arguments are
      // evaluated is unspecified.
      SQLHSTMT handle = statement->get();
      // The statement, and a kept handle's busy flag, go with the rows and stay with them until
      // the rows are released.
      result.rows = std::make_unique<OdbcRows>(*this, handle, std::move(statement), columns);
      return result;
    } else {
      // Output parameters are valid only after the results are consumed, so every row is read now;
      // the handle stays with `statement` and is given back when Run returns.
      OdbcRows rows(*this, statement->get(), nullptr, columns);
      std::vector<std::vector<Variant>> read;
      // Resetting the row after each move gives Next an empty vector every time.
      for (std::vector<Variant> row; rows.Next(row); row = {}) read.push_back(std::move(row));
      result.rows = std::make_unique<ReadRows>(rows.columns(), std::move(read));
    }
    if (has_output) {
      // Outputs are complete once every result has been passed.
      while (Succeeded(SQLMoreResults(statement->get()))) {
      }
      for (std::size_t i = 0; i < buffers.size(); ++i) {
        if (request.parameters[i].direction != adParamInput) {
          request.parameters[i].value = OutputValue(buffers[i]);
        }
      }
    }
    return result;
  }

  std::vector<std::pair<Text, Variant>> Properties() override {
    std::vector<std::pair<Text, Variant>> properties;
    const auto text = [&](const char16_t* name, SQLUSMALLINT info) {
      Text value;
      if (TryInfoText(info, value)) properties.emplace_back(name, Variant(std::move(value)));
    };
    const auto yes_no = [&](const char16_t* name, SQLUSMALLINT info, bool as_number) {
      Text value;
      if (!TryInfoText(info, value)) return;
      // Only an exact "Y" counts as yes. Multiple Results reports 1 or 0, and the integrity
      // property reports a boolean.
      const bool yes = value == u"Y";
      properties.emplace_back(name, as_number ? Variant(std::int32_t{yes ? 1 : 0}) : Variant(yes));
    };
    const auto mask = [&](const char16_t* name, SQLUSMALLINT info) {
      SQLUINTEGER value = 0;
      // These masks are fixed-size SQLUINTEGER values, so no length is passed.
      if (Succeeded(SQLGetInfoW(connection_, info, &value, sizeof value, nullptr))) {
        properties.emplace_back(name, Variant(static_cast<std::int32_t>(value)));
      }
    };
    text(u"DBMS Name", SQL_DBMS_NAME);
    text(u"DBMS Version", SQL_DBMS_VER);
    // The OLE DB property is a bitmask whose bit 1 means "supported".
    yes_no(u"Multiple Results", SQL_MULT_RESULT_SETS, true);
    text(u"Like Escape Clause", SQL_LIKE_ESCAPE_CLAUSE);
    yes_no(u"Integrity Enhancement Facility", SQL_INTEGRITY, false);
    mask(u"Numeric Functions", SQL_NUMERIC_FUNCTIONS);
    mask(u"String Functions", SQL_STRING_FUNCTIONS);
    mask(u"System Functions", SQL_SYSTEM_FUNCTIONS);
    mask(u"Time/Date Functions", SQL_TIMEDATE_FUNCTIONS);
    return properties;
  }

  void Reset() override {
    // Rolls back whatever the previous holder left open, then turns autocommit back on if it was
    // off.
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK))) RaiseConnectionError();
    if (!InAutocommit() &&
        !Succeeded(SQLSetConnectAttrW(connection_, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0))) {
      RaiseConnectionError();
    }
  }

  // Checks the cheapest signs first: the broken flag, then the driver's dead attribute, whose own
  // failure is ignored, then recent use, and only then a ping on a fresh handle.
  bool Alive() override {
    if (broken_) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (Succeeded(SQLGetConnectAttrW(connection_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
        dead == SQL_CD_TRUE) {
      broken_ = true;
      return false;
    }
    // The driver learns that the server went away only when it next talks to it. A session used
    // a moment ago was answered then (a statement that lost the link marked it broken); one that
    // waited idle for a while is asked.
    if (std::chrono::steady_clock::now() - last_used_ < kTrustedIdle) return true;
    auto statement = NewStatement();
    if (!Succeeded(SQLExecDirectW(statement->get(), Wide(ping_), SQL_NTS))) broken_ = true;
    // Refreshed after the ping, whether or not the ping succeeded, so a live session is trusted
    // for another kTrustedIdle.
    last_used_ = std::chrono::steady_clock::now();
    return !broken_;
  }

  bool OnlyReads(const StatementRequest& request) override {
    // Stored procedures and other command types are never treated as read-only.
    return request.type == adCmdText && TextOnlyReads(request.text);
  }

  // Autocommit off: the driver begins the transaction before the next statement. On PostgreSQL a
  // first statement gives it the snapshot's modes (postgres_snapshot_policy.h): its default, READ
  // COMMITTED, would take a new snapshot for every statement.
  void BeginRead() override {
    if (!Succeeded(SQLSetConnectAttrW(connection_, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
      RaiseConnectionError();
    }
    if (!postgres_) return;
    // Built once per process from the policy's UTF-8 text.
    static const Text kSetModes = FromUtf8(PostgresSetSnapshotModes());
    auto statement = NewStatement();
    if (!Succeeded(SQLExecDirectW(statement->get(), Wide(kSetModes), SQL_NTS))) {
      RaiseStatementError(*this, statement->get());
    }
  }

  void Commit() override {
    // The || stops at a failed commit, so autocommit is left off in that case.
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_COMMIT)) ||
        !Succeeded(SQLSetConnectAttrW(connection_, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0))) {
      RaiseConnectionError();
    }
  }

  bool RetryOutsideSnapshot() const override { return PostgresRetryOutsideSnapshot(failed_state_); }

  std::chrono::milliseconds limit() const { return limit_; }

  [[noreturn]] void RaiseConnectionError() {
    const Diagnostic diagnostic = ReadDiagnostic(SQL_HANDLE_DBC, connection_);
    // Connection errors mark the session broken on class 08 but do not set failed_state_.
    if (diagnostic.state.starts_with(u"08")) broken_ = true;
    RaiseProviderError(kName, diagnostic.message);
  }

 private:
  // The handle kept prepared for `sql`, unless a cursor still reads it; a handle of its own,
  // run directly, when it is busy or the session keeps as many as it may.
  std::unique_ptr<StatementHandle> Statement(const Text& sql) {
    // Keys are the exact text, spacing and letter case included.
    auto kept = prepared_.find(sql);
    if (kept != prepared_.end() && !kept->second->in_use) {
      return std::make_unique<StatementHandle>(kept->second);
    }
    auto statement = NewStatement();
    // Runs directly when the kept handle is busy, when 128 texts are already kept, or when the
    // text is not one OdbcPrepares accepts.
    if (kept != prepared_.end() || prepared_.size() >= kPreparedLimit || !OdbcPrepares(sql)) {
      return statement;
    }
    if (!Succeeded(SQLPrepareW(statement->get(), Wide(sql), SQL_NTS))) {
      // If preparing fails, `statement` still owns the handle and frees it as the error unwinds.
      RaiseStatementError(*this, statement->get());
    }
    // The handle moves from the run's owner into the kept record, which the map and this run now
    // share.
    auto prepared = std::make_shared<PreparedHandle>(statement->release());
    prepared_.emplace(sql, prepared);
    return std::make_unique<StatementHandle>(std::move(prepared));
  }

  std::unique_ptr<StatementHandle> NewStatement() {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &handle))) RaiseConnectionError();
    return std::make_unique<StatementHandle>(handle);
  }

  bool TryInfoText(SQLUSMALLINT info, Text& value) {
    SQLWCHAR buffer[512] = {};
    SQLSMALLINT length = 0;
    // sizeof buffer is 1024 bytes; the length comes back in bytes, hence the halving and the cap
    // of 511 characters.
    if (!Succeeded(SQLGetInfoW(connection_, info, buffer, sizeof buffer, &length))) return false;
    value.assign(reinterpret_cast<const char16_t*>(buffer),
                 std::min<std::size_t>(static_cast<std::size_t>(length) / 2, 511));
    return true;
  }
  Text InfoText(SQLUSMALLINT info) {
    Text value;
    TryInfoText(info, value);
    return value;
  }

  bool InAutocommit() {
    SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
    // If the attribute cannot be read, autocommit is assumed on.
    SQLGetConnectAttrW(connection_, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
    return autocommit == SQL_AUTOCOMMIT_ON;
  }

  // A statement without a timeout of its own ends at the process's ceiling: on PostgreSQL by the
  // session's statement_timeout, set once and again only when the ceiling changes; elsewhere by
  // the driver's query timeout, which counts whole seconds.
  void ApplyCeiling(SQLHSTMT statement) {
    if (!postgres_) {
      const auto seconds =
          static_cast<SQLULEN>(std::max<std::int64_t>(1, (limit_.count() + 999) / 1000));
      SQLSetStmtAttrW(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
      return;
    }
    // server_ceiling_ starts at 0, so a limit of 0 never issues a SET.
    if (limit_ == server_ceiling_) return;
    // PostgreSQL reads a plain statement_timeout number as milliseconds.
    const Text set = u"SET statement_timeout = " + DecimalText(limit_.count());
    auto setting = NewStatement();
    if (!Succeeded(SQLExecDirectW(setting->get(), Wide(set), SQL_NTS))) {
      RaiseStatementError(*this, setting->get());
    }
    server_ceiling_ = limit_;
  }

  static constexpr std::chrono::seconds kTrustedIdle{10};
  // Kept handles are dropped only on a plan change or with the session, so once 128 texts are
  // kept, every new text runs directly.
  static constexpr std::size_t kPreparedLimit = 128;

  SQLHDBC connection_;
  Text ping_;
  bool postgres_ = false;
  bool broken_ = false;
  std::string failed_state_;  // the SQLSTATE of the statement that failed last
  // Starts at now, so a new session is trusted without a ping for kTrustedIdle.
  std::chrono::steady_clock::time_point last_used_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds limit_{0};
  std::chrono::milliseconds server_ceiling_{0};  // PostgreSQL's statement_timeout, once set
  std::unordered_map<Text, std::shared_ptr<PreparedHandle>> prepared_;
};

void RaiseStatementError(OdbcSession& session, SQLHSTMT statement) {
  // The state is recorded before anything is raised, so that Execute's retry and
  // RetryOutsideSnapshot can see it.
  const Diagnostic diagnostic = ReadDiagnostic(SQL_HANDLE_STMT, statement);
  session.set_failed_state(diagnostic.state);
  // 08: the link failed; 57P0x: the server is shutting down or restarting and ends the link.
  if (diagnostic.state.starts_with(u"08") || diagnostic.state.starts_with(u"57P0")) {
    session.MarkBroken();
  }
  // Not every driver says that the link is gone (psqlODBC answers HY000 "connection lost"): after
  // a failure of the driver's own (HY...) rather than an error of the server, the session is
  // asked before it serves again.
  if (diagnostic.state.starts_with(u"HY")) session.MarkUnverified();
  // HYT00: the driver's timeout; 57014: PostgreSQL cancelled the statement.
  if (diagnostic.state == u"HYT00" || diagnostic.state == u"57014") {
    // The limit in the message is the one the session's last Run set.
    RaiseProviderError(kName, u"the statement ran longer than its limit of " +
                                  DecimalText(session.limit().count()) + u" ms and was stopped: " +
                                  diagnostic.message);
  }
  RaiseProviderError(kName, diagnostic.message);
}

// Reads a long value in 1024-unit pieces, and answers false for NULL. For wide text the last unit
// is left for the driver's terminator. A 3000-character text reports 6000 bytes, so 1023 units are
// taken, then 1023 more, then the last 954 once the reported rest fits.
template <class Chunk>
bool ReadChunks(OdbcSession& session, SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type,
                std::vector<Chunk>& out) {
  constexpr std::size_t kTerminator = std::is_same_v<Chunk, SQLWCHAR> ? 1 : 0;
  std::vector<Chunk> buffer(1024);
  while (true) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement, column, c_type, buffer.data(),
                                    static_cast<SQLLEN>(buffer.size() * sizeof(Chunk)), &indicator);
    // SQL_NO_DATA ends the value; if it comes on the first call, the value is empty rather than
    // NULL.
    if (rc == SQL_NO_DATA) return true;
    if (!Succeeded(rc)) RaiseStatementError(session, statement);
    if (indicator == SQL_NULL_DATA) return false;
    const std::size_t room = buffer.size() - kTerminator;
    // SQL_NO_TOTAL means the driver does not know the rest, so the full piece is kept and reading
    // goes on.
    if (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / sizeof(Chunk) > room) {
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(room));
      continue;
    }
    out.insert(out.end(), buffer.begin(),
               buffer.begin() + static_cast<std::ptrdiff_t>(indicator / sizeof(Chunk)));
    return true;
  }
}

Variant ReadColumn(OdbcSession& session, SQLHSTMT statement, SQLUSMALLINT column,
                   SQLSMALLINT sql_type) {
  SQLLEN indicator = 0;
  const auto fixed = [&](SQLSMALLINT c_type, void* target, SQLLEN size) {
    if (!Succeeded(SQLGetData(statement, column, c_type, target, size, &indicator))) {
      RaiseStatementError(session, statement);
    }
    return indicator != SQL_NULL_DATA;
  };
  switch (sql_type) {
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_TINYINT:
    case SQL_BIGINT: {
      SQLBIGINT value = 0;
      // Every integer width is fetched as 64 bits and handed to IntegerValue.
      return fixed(SQL_C_SBIGINT, &value, sizeof value) ? IntegerValue(value) : Variant::Null();
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      double value = 0;
      // DECIMAL and NUMERIC come back as doubles.
      return fixed(SQL_C_DOUBLE, &value, sizeof value) ? Variant(value) : Variant::Null();
    }
    case SQL_BIT: {
      unsigned char value = 0;
      return fixed(SQL_C_BIT, &value, sizeof value) ? Variant(value != 0) : Variant::Null();
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT value{};
      return fixed(SQL_C_TYPE_TIMESTAMP, &value, sizeof value) ? Variant(DateOf(value))
                                                               : Variant::Null();
    }
    case SQL_TYPE_TIME: {
      SQL_TIME_STRUCT value{};
      if (!fixed(SQL_C_TYPE_TIME, &value, sizeof value)) return Variant::Null();
      // A time becomes a fraction of a day with no date part: 06:00:00 is 21600 / 86400 = 0.25.
      return Variant(Date{(value.hour * 3600.0 + value.minute * 60.0 + value.second) / 86400.0});
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      std::vector<unsigned char> bytes;
      if (!ReadChunks(session, statement, column, SQL_C_BINARY, bytes)) return Variant::Null();
      return Variant(ByteArray(bytes.begin(), bytes.end()));
    }
    default: {
      std::vector<SQLWCHAR> units;
      if (!ReadChunks(session, statement, column, SQL_C_WCHAR, units)) return Variant::Null();
      return Variant(Text(reinterpret_cast<const char16_t*>(units.data()), units.size()));
    }
  }
}

// Appends ";KEY=value" to an ODBC connect string, bracing a value that needs it.
void AppendAttribute(Text& connect_string, TextView key, TextView value) {
  connect_string += u';';
  connect_string += key;
  connect_string += u'=';
  // Braces a value holding ';', '{', '}' or '=', or one with spaces at either end: a password
  // "p;w" becomes ";PWD={p;w}".
  const bool brace = value.find_first_of(u";{}=") != TextView::npos || value != TrimSpaces(value);
  if (brace) connect_string += u'{';
  connect_string += value;
  if (brace) connect_string += u'}';
}

bool NeedsConnectLock(TextView connect_string) {
  const ConnectString pairs(connect_string);
  // True for a PostgreSQL driver, and for any string without a Driver key, such as one naming a
  // data source.
  return NamesPostgresDriver(pairs) || !pairs.Find(u"Driver");
}

class OdbcProvider : public Provider {
 public:
  const Text& name() const override { return kName; }

  std::unique_ptr<Session> Connect(TextView connect_string, TextView user,
                                   TextView password) override {
    SQLHDBC connection = SQL_NULL_HDBC;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &connection))) {
      RaiseProviderError(kName, u"the ODBC driver manager cannot allocate a connection");
    }
    Text full(connect_string);
    // UID and PWD are appended after the given string.
    if (!user.empty()) AppendAttribute(full, u"UID", user);
    if (!password.empty()) AppendAttribute(full, u"PWD", password);
    // The login attempt is limited to 15 seconds.
    SQLSetConnectAttrW(connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    SQLRETURN rc = SQL_ERROR;
    {
      // psqlODBC sets the process's locale while it connects, and setlocale is not thread-safe:
      // two connects at once corrupt the C library's locale names. Its connects run one at a
      // time (the pool makes them rare); so do those of a data source name, whose driver is not
      // known here.
      static std::mutex connecting;
      // The lock is deferred and taken only for strings NeedsConnectLock selects, so other drivers
      // connect in parallel.
      std::unique_lock lock(connecting, std::defer_lock);
      if (NeedsConnectLock(connect_string)) lock.lock();
      rc = SQLDriverConnectW(connection, nullptr, Wide(full), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT);
    }
    if (!Succeeded(rc)) {
      // The diagnostic belongs to the connection handle, so it is read before that handle is
      // freed.
      const Diagnostic diagnostic = ReadDiagnostic(SQL_HANDLE_DBC, connection);
      SQLFreeHandle(SQL_HANDLE_DBC, connection);
      RaiseProviderError(kName, diagnostic.message);
    }
    try {
      return std::make_unique<OdbcSession>(connection);
    } catch (...) {
      SQLDisconnect(connection);
      SQLFreeHandle(SQL_HANDLE_DBC, connection);
      throw;
    }
  }
};

}  // namespace

// Statements on rows are kept prepared; BEGIN, SET and the like are not: the driver follows the
// transaction's state only in statements it runs directly.
bool OdbcPrepares(TextView sql) {
  const TextView text = TrimSpaces(sql);
  // The verb must be followed by a space and more text: "SELECT 1" is prepared, while "select"
  // alone or "SELECT" followed by a line break is not.
  for (TextView verb : {u"SELECT ", u"INSERT ", u"UPDATE ", u"DELETE "}) {
    if (text.size() > verb.size() && EqualsIgnoreCase(text.substr(0, verb.size()), verb)) {
      return true;
    }
  }
  return false;
}

std::shared_ptr<Provider> MakeOdbcProvider() { return std::make_shared<OdbcProvider>(); }

}  // namespace kalvune::ado
