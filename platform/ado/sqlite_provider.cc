#include "platform/ado/sqlite_provider.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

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

Variant IntegerValue(sqlite3_int64 value) {
  if (value >= std::numeric_limits<std::int32_t>::min() &&
      value <= std::numeric_limits<std::int32_t>::max()) {
    return Variant(static_cast<std::int32_t>(value));
  }
  return Variant(static_cast<double>(value));
}

// Reads "YYYY-MM-DD", optionally followed by " " or "T" and "HH:MM", ":SS" and a fraction.
bool ParseIsoDate(TextView text, Date& date) {
  std::size_t at = 0;
  const auto number = [&](std::size_t digits, int& out) {
    if (at + digits > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char16_t c = text[at + i];
      if (c < u'0' || c > u'9') return false;
      out = out * 10 + (c - u'0');
    }
    at += digits;
    return true;
  };
  const auto expect = [&](char16_t c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  CivilTime time;
  if (!number(4, time.year) || !expect(u'-') || !number(2, time.month) || !expect(u'-') ||
      !number(2, time.day)) {
    return false;
  }
  double fraction = 0;
  if (at < text.size()) {
    if (!expect(u' ') && !expect(u'T')) return false;
    if (!number(2, time.hour) || !expect(u':') || !number(2, time.minute)) return false;
    if (at < text.size()) {
      if (!expect(u':') || !number(2, time.second)) return false;
      if (at < text.size()) {
        if (!expect(u'.')) return false;
        double scale = 0.1;
        for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at, scale /= 10) {
          fraction += (text[at] - u'0') * scale;
        }
        if (at != text.size()) return false;
      }
    }
  }
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 ||
      time.minute > 59 || time.second > 59) {
    return false;
  }
  try {
    date = MakeDate(time);
  } catch (const AutomationError&) {
    return false;
  }
  date.days += fraction / 86400.0;
  return true;
}

std::string IsoDateText(Date date) {
  const CivilTime t = SplitDate(date);
  char buffer[32];
  if (t.hour == 0 && t.minute == 0 && t.second == 0) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
  }
  return buffer;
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
      const auto* data = static_cast<const char16_t*>(sqlite3_column_text16(statement, column));
      const int bytes = sqlite3_column_bytes16(statement, column);
      Text text(data ? data : u"", static_cast<std::size_t>(bytes) / 2);
      Date date;
      if (kind == Kind::kDate && ParseIsoDate(text, date)) return Variant(date);
      return Variant(std::move(text));
    }
  }
}

// SQLite's grammar reads ISNULL as the postfix operator "x ISNULL", so a call ISNULL(a, b)
// written for SQL Server cannot reach a function of that name. Outside string literals and
// quoted names, the call becomes IFNULL(a, b), which means the same for two arguments.
Text RewriteIsNullCalls(TextView sql) {
  Text out;
  out.reserve(sql.size());
  const auto is_word = [](char16_t c) {
    return c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
           (c >= u'A' && c <= u'Z') || c > 0x7F;
  };
  constexpr TextView kIsNull = u"ISNULL";
  for (std::size_t i = 0; i < sql.size();) {
    const char16_t c = sql[i];
    if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
      const char16_t close = c == u'[' ? u']' : c;
      std::size_t end = sql.find(close, i + 1);
      end = end == TextView::npos ? sql.size() : end + 1;
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (is_word(c)) {
      std::size_t end = i;
      while (end < sql.size() && is_word(sql[end])) ++end;
      TextView word = sql.substr(i, end - i);
      std::size_t next = end;
      while (next < sql.size() && (sql[next] == u' ' || sql[next] == u'\t' || sql[next] == u'\r' ||
                                   sql[next] == u'\n')) {
        ++next;
      }
      if (EqualsIgnoreCase(word, kIsNull) && next < sql.size() && sql[next] == u'(') {
        out += u"IFNULL";
      } else {
        out.append(word);
      }
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

class SqliteRows : public RowStream {
 public:
  // Takes the statement after its first step (`has_row`: that step gave a row).
  SqliteRows(sqlite3* db, sqlite3_stmt* statement, bool has_row)
      : db_(db), statement_(statement), has_row_(has_row) {
    const int count = sqlite3_column_count(statement_);
    for (int i = 0; i < count; ++i) {
      DeclaredType declared = FromDeclaration(sqlite3_column_decltype(statement_, i));
      if (declared.type == adEmpty) {
        declared.type =
            has_row_ ? FromStorageClass(sqlite3_column_type(statement_, i)) : adVarWChar;
      }
      kinds_.push_back(declared.kind);
      columns_.push_back(Column{Utf16Of(sqlite3_column_name16(statement_, i)), declared.type, 0});
    }
  }
  ~SqliteRows() override { sqlite3_finalize(statement_); }

  const std::vector<Column>& columns() const override { return columns_; }

  bool Next(std::vector<Variant>& row) override {
    if (!has_row_) return false;
    row.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      row.push_back(ColumnValue(statement_, static_cast<int>(i), kinds_[i]));
    }
    const int rc = sqlite3_step(statement_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseDatabaseError(db_);
    has_row_ = rc == SQLITE_ROW;
    return true;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_;
  bool has_row_;
  std::vector<Kind> kinds_;
  std::vector<Column> columns_;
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

class SqliteSession : public Session {
 public:
  explicit SqliteSession(sqlite3* db) : db_(db) {}
  ~SqliteSession() override { sqlite3_close_v2(db_); }

  StatementResult Execute(const StatementRequest& request) override {
    if (request.type == adCmdStoredProc) {
      RaiseProviderError(kName, u"stored procedures are not supported by the SQLite provider");
    }
    const Text sql = RewriteIsNullCalls(request.text);
    sqlite3_stmt* statement = nullptr;
    const void* tail = nullptr;
    if (sqlite3_prepare16_v2(db_, sql.data(), static_cast<int>(sql.size() * sizeof(char16_t)),
                             &statement, &tail) != SQLITE_OK) {
      RaiseDatabaseError(db_);
    }
    if (!statement) return {};  // only white space or comments
    struct Finalizer {
      sqlite3_stmt*& statement;
      ~Finalizer() { sqlite3_finalize(statement); }
    } finalizer{statement};
    // A second statement would be dropped without a word: refuse the text instead.
    const std::size_t used = static_cast<const char16_t*>(tail) - sql.data();
    if (sql.find_first_not_of(u" \t\r\n;", used) != Text::npos) {
      RaiseProviderError(kName, u"the SQLite provider runs one statement at a time");
    }
    for (std::size_t i = 0; i < request.parameters.size(); ++i) {
      Bind(statement, static_cast<int>(i + 1), request.parameters[i]);
    }
    int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseDatabaseError(db_);
    if (sqlite3_column_count(statement) == 0) {
      while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
      if (rc != SQLITE_DONE) RaiseDatabaseError(db_);
      return {nullptr, sqlite3_changes64(db_)};
    }
    StatementResult result;
    result.rows =
        std::make_unique<SqliteRows>(db_, std::exchange(statement, nullptr), rc == SQLITE_ROW);
    return result;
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
    if (!sqlite3_get_autocommit(db_) &&
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
      RaiseDatabaseError(db_);
    }
  }

  bool Alive() override { return true; }

 private:
  sqlite3* db_;
};

class SqliteProvider : public Provider {
 public:
  const Text& name() const override { return kName; }

  std::unique_ptr<Session> Connect(TextView connect_string, TextView, TextView) override {
    Text path;
    bool create = false;
    TextView rest = connect_string;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(u';');
      TextView pair = rest.substr(0, semicolon);
      rest = semicolon == TextView::npos ? TextView() : rest.substr(semicolon + 1);
      const std::size_t equals = pair.find(u'=');
      if (IsBlank(pair)) continue;
      if (equals == TextView::npos) {
        RaiseProviderError(kName, u"connect string item without a value: " + Text(pair));
      }
      TextView key = TrimSpaces(pair.substr(0, equals));
      TextView value = TrimSpaces(pair.substr(equals + 1));
      if (EqualsIgnoreCase(key, u"Data Source")) {
        path = Text(value);
      } else if (EqualsIgnoreCase(key, u"Mode")) {
        create = EqualsIgnoreCase(value, u"Create");
      } else {
        RaiseProviderError(kName, u"unknown connect string keyword: " + Text(key));
      }
    }
    if (path.empty()) RaiseProviderError(kName, u"the connect string names no Data Source");
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(ToUtf8(path).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      Text message = db ? Utf16Of(sqlite3_errmsg16(db)) : FromUtf8(sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      RaiseProviderError(kName, message + u": " + path);
    }
    sqlite3_busy_timeout(db, 5000);
    return std::make_unique<SqliteSession>(db);
  }
};

}  // namespace

std::shared_ptr<Provider> MakeSqliteProvider() { return std::make_shared<SqliteProvider>(); }

}  // namespace kalvune::ado
