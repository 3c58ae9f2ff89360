// Every statement answers through the data access layer as its text answers on its database: the
// numbers that the providers take out as parameters (sql_lexer.h's ShapeOf) never change what a
// statement does. Each case runs from the same start twice: on the database's own client library
// (SQLite's C API, libpq's simple query), which runs the text as written, and through the layer,
// outside and inside a call's snapshot. Both must give the same success or the same error, the
// same column names and the same rows, for the statement and for the probes run after it on the
// same connection, which show what it did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/ado/session_pool.h"
#include "platform/ado/snapshot_scope.h"
#include "platform/automation/error.h"
#include "tests/support/backend_test.h"
#include "tests/support/postgres_server.h"
#include "tests/support/statement_recorder.h"

namespace kalvune::ado {
namespace {

using testing::Backend;
using testing::BackendName;
using testing::BackendTest;

// What a statement answered: an error, or its columns and rows (none for a statement without).
struct Answer {
  bool ok = true;
  std::string error;  // the database's own message; the layer's holds it
  std::vector<std::string> columns;
  std::vector<std::string> rows;  // each row's values joined by "|"
};

// One value as the comparison reads it: a number by its value (2.50 and 2.5, 5000000000 and
// 5e+09 are one number), NULL as "NULL".
std::string Normalized(const std::string& value) {
  if (value.empty()) return value;
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  if (*end != '\0') return value;
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", number);
  return text;
}

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  if (!answer.ok) return out << "error: " << answer.error;
  out << "columns:";
  for (const std::string& column : answer.columns) out << " " << column;
  out << "; rows:";
  for (const std::string& row : answer.rows) out << " [" << row << "]";
  return out;
}

// The layer's answer holds the database's: the same columns and rows, or an error whose
// description quotes the database's message.
void ExpectSameAnswer(const Answer& layer, const Answer& database) {
  ASSERT_EQ(layer.ok, database.ok) << "layer: " << layer << "\ndatabase: " << database;
  if (!database.ok) {
    EXPECT_THAT(layer.error, ::testing::HasSubstr(database.error));
    return;
  }
  EXPECT_EQ(layer.columns, database.columns);
  EXPECT_EQ(layer.rows, database.rows);
}

// The database's own answer to a text, through SQLite's C API.
class SqliteClient {
 public:
  explicit SqliteClient(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~SqliteClient() { sqlite3_close_v2(db_); }

  // Runs statements one after another, as a set-up needs them.
  void RunScript(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }

  Answer Run(const std::string& sql) {
    Answer answer;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        answer.columns.push_back(sqlite3_column_name(statement, i));
      }
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          row += (i > 0 ? "|" : "") + (text ? Normalized(text) : std::string("NULL"));
        }
        answer.rows.push_back(row);
      }
    }
    if (rc != SQLITE_DONE) answer = {false, sqlite3_errmsg(db_), {}, {}};
    sqlite3_finalize(statement);
    return answer;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The database's own answer to a text, through libpq's simple query.
class PostgresClient {
 public:
  explicit PostgresClient(const testing::PostgresServer& server) {
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) +
                                 " dbname=" + server.database() + " user=" + server.user() +
                                 " password=" + server.password();
    connection_ = PQconnectdb(conninfo.c_str());
    PQsetNoticeProcessor(
        connection_, [](void*, const char*) {}, nullptr);
  }
  ~PostgresClient() { PQfinish(connection_); }

  void RunScript(const std::string& sql) {
    const Answer answer = Run(sql);
    ASSERT_TRUE(answer.ok) << answer.error;
  }

  Answer Run(const std::string& sql) {
    constexpr Oid kBool = 16;
    Answer answer;
    PGresult* result = PQexec(connection_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
      answer = {false, message ? message : PQerrorMessage(connection_), {}, {}};
    }
    for (int i = 0; answer.ok && i < PQnfields(result); ++i) {
      answer.columns.push_back(PQfname(result, i));
    }
    for (int row = 0; answer.ok && row < PQntuples(result); ++row) {
      std::string values;
      for (int i = 0; i < PQnfields(result); ++i) {
        std::string value = PQgetisnull(result, row, i) ? "NULL" : PQgetvalue(result, row, i);
        // As psqlODBC hands a truth value over, and the layer with it.
        if (PQftype(result, i) == kBool) value = value == "t" ? "1" : "0";
        values += (i > 0 ? "|" : "") + Normalized(value);
      }
      answer.rows.push_back(values);
    }
    PQclear(result);
    return answer;
  }

 private:
  PGconn* connection_ = nullptr;
};

// The layer's answer to a text, on a connection that the caller keeps open.
Answer LayerAnswer(const Ref<Connection>& connection, const std::string& sql) {
  Answer answer;
  try {
    const Ref<Recordset> rows = connection->Execute(FromUtf8(sql));
    if (rows->State() != adStateOpen) return answer;
    for (std::int32_t i = 0; i < rows->Fields()->Count(); ++i) {
      answer.columns.push_back(ToUtf8(rows->Fields()->Item(Variant(i))->Name()));
    }
    for (; !rows->eof(); rows->MoveNext()) {
      std::string values;
      for (std::int32_t i = 0; i < rows->Fields()->Count(); ++i) {
        const Variant value = rows->Fields()->Item(Variant(i))->Value();
        std::string text = value.IsNull() ? "NULL" : ToUtf8(ToText(value));
        values += (i > 0 ? "|" : "") + Normalized(text);
      }
      answer.rows.push_back(values);
    }
  } catch (const AutomationError& error) {
    answer = {false, ToUtf8(error.description()), {}, {}};
  }
  return answer;
}

struct StatementCase {
  const char* sql;
  const char* postgres_sql;  // PostgreSQL's form where its grammar differs; else null
  std::vector<const char*> probes;
  // What each database answers to the text, as its documentation says: checked on the
  // database itself, so that a case cannot pass by failing everywhere.
  bool sqlite_runs;
  bool postgres_runs;
};

const StatementCase kCases[] = {
    // Pragmas, with signs: SQLite's own; PostgreSQL refuses the word.
    {"PRAGMA user_version = 7", nullptr, {"PRAGMA user_version"}, true, false},
    {"PRAGMA cache_size = -4000", nullptr, {"PRAGMA cache_size"}, true, false},
    // Settings: PostgreSQL's own; SQLite refuses the word.
    {"SET geqo_threshold = 9", nullptr, {"SHOW geqo_threshold"}, false, true},
    {"SET geqo_threshold TO 10", nullptr, {"SHOW geqo_threshold"}, false, true},
    // Definitions, whose CHECK, view and partial index take no parameters.
    {"CREATE TABLE t_Checked (a INTEGER CHECK (a > 0))",
     nullptr,
     {"INSERT INTO t_Checked (a) VALUES (1)", "INSERT INTO t_Checked (a) VALUES (0)",
      "SELECT a FROM t_Checked"},
     true,
     true},
    {"CREATE VIEW v_Sample AS SELECT a FROM t_Sample WHERE a = 2",
     nullptr,
     {"SELECT a FROM v_Sample"},
     true,
     true},
    {"CREATE INDEX i_Sample ON t_Sample (a) WHERE a > 1",
     nullptr,
     {"DROP INDEX i_Sample"},
     true,
     true},
    {"ALTER TABLE t_Sample ADD CONSTRAINT c_Positive CHECK (a > 0)",
     nullptr,
     {"INSERT INTO t_Sample (a) VALUES (0)", "SELECT COUNT(*) AS n FROM t_Sample"},
     false,  // SQLite adds no constraint to a table that exists
     true},
    {"ALTER TABLE t_Sample ADD COLUMN d INTEGER DEFAULT 4 CHECK (d >= 0)",
     nullptr,
     {"INSERT INTO t_Sample (a, d) VALUES (9, -1)", "SELECT a, d FROM t_Sample WHERE a = 1"},
     true,
     true},
    {"CREATE TRIGGER g_Sample AFTER INSERT ON t_Sample WHEN NEW.a = 5"
     " BEGIN UPDATE t_Sample SET b = 1 WHERE a = 5; END",
     "CREATE TRIGGER g_Sample BEFORE INSERT ON t_Sample FOR EACH ROW WHEN (NEW.a = 5)"
     " EXECUTE FUNCTION f_Mark()",
     {"INSERT INTO t_Sample (a, b) VALUES (5, 0)", "INSERT INTO t_Sample (a, b) VALUES (6, 0)",
      "SELECT a, b FROM t_Sample WHERE a >= 5 ORDER BY a"},
     true,
     true},
    {"CREATE TABLE t_Checked AS SELECT a FROM t_Sample WHERE a = 2",
     nullptr,
     {"SELECT a FROM t_Checked"},
     true,
     true},
    {"SELECT a INTO t_Checked FROM t_Sample WHERE a = 2",
     nullptr,
     {"SELECT a FROM t_Checked"},
     false,  // SQLite has no SELECT ... INTO
     true},
    // Statements that read or change rows.
    {"INSERT INTO t_Sample (a, b) SELECT a + 10, b FROM t_Sample WHERE a = 2",
     nullptr,
     {"SELECT a, b FROM t_Sample ORDER BY a"},
     true,
     true},
    {"UPDATE t_Sample SET b = 8 WHERE a = 3",
     nullptr,
     {"SELECT a, b FROM t_Sample ORDER BY a"},
     true,
     true},
    {"DELETE FROM t_Sample WHERE a <> -1 AND a = 1",
     nullptr,
     {"SELECT a FROM t_Sample ORDER BY a"},
     true,
     true},
    {"INSERT INTO t_Unique (a) VALUES (2), (3) ON CONFLICT (a) WHERE a > 1 DO NOTHING",
     nullptr,
     {"INSERT INTO t_Unique (a) VALUES (3) ON CONFLICT (a) WHERE a > 1 DO NOTHING",
      "SELECT a FROM t_Unique ORDER BY a"},
     true,
     true},
    {"SELECT a, b FROM t_Sample ORDER BY 2 DESC LIMIT 2", nullptr, {}, true, true},
    {"SELECT a FROM t_Sample WHERE a IN (1, 3) ORDER BY a", nullptr, {}, true, true},
    {"SELECT a FROM t_Sample WHERE a BETWEEN 2 AND 3 ORDER BY 1", nullptr, {}, true, true},
    {"SELECT a FROM t_Sample WHERE b = 5000000000", nullptr, {}, true, true},
    {"SELECT a FROM t_Sample WHERE b > -2147483649 AND b <> 7 ORDER BY a", nullptr, {}, true, true},
    {"SELECT a, b FROM t_Sample WHERE b = 7", nullptr, {}, true, true},
    {"SELECT a, n FROM t_Sample WHERE n = 3", nullptr, {}, true, true},
    {"SELECT a FROM t_Sample WHERE n > 2 AND n < 10 ORDER BY a", nullptr, {}, true, true},
    {"SELECT a = 2 FROM t_Sample ORDER BY a", nullptr, {}, true, true},
    {"SELECT a, a = 2 AS two FROM t_Sample WHERE a <= 2 ORDER BY a", nullptr, {}, true, true},
    {"WITH w AS (SELECT a FROM t_Sample WHERE a > 1) SELECT a FROM w ORDER BY a",
     nullptr,
     {},
     true,
     true},
    {"VALUES (1 = 1, 2 < 1)", nullptr, {}, true, true},
    {"SELECT a FROM t_Missing WHERE a = 1", nullptr, {}, false, false},
};

class StatementAsWrittenTest : public BackendTest {
 protected:
  // The start of every run: the sample tables with three rows, nothing else of the cases', and a
  // fresh connection for each client.
  void Reset() {
    ForgetClients();
    if (postgres()) {
      Database<PostgresClient>().RunScript(
          "BEGIN; DROP VIEW IF EXISTS v_Sample; DROP TABLE IF EXISTS t_Checked, t_Unique, t_Sample;"
          "CREATE OR REPLACE FUNCTION f_Mark() RETURNS trigger LANGUAGE plpgsql AS"
          " $$ BEGIN NEW.b := 1; RETURN NEW; END $$;" +
          kTables + "COMMIT;");
    } else {
      Database<SqliteClient>().RunScript(
          "BEGIN; DROP VIEW IF EXISTS v_Sample; DROP TABLE IF EXISTS t_Checked;"
          "DROP TABLE IF EXISTS t_Unique; DROP TABLE IF EXISTS t_Sample; PRAGMA user_version = 0;" +
          kTables + "COMMIT;");
    }
    ForgetClients();
    SessionPool::Instance().Clear();  // no session keeps a setting of the run before
  }

  // The database's own answer, on the connection of the run.
  Answer DatabaseAnswer(const std::string& sql) {
    return postgres() ? Database<PostgresClient>().Run(sql) : Database<SqliteClient>().Run(sql);
  }

 private:
  inline static const std::string kTables =
      "CREATE TABLE t_Sample (a INTEGER, b BIGINT, n NUMERIC(12, 2));"
      "INSERT INTO t_Sample VALUES (1, 5000000000, 2.5), (2, 7, 3), (3, -4, 10.25);"
      "CREATE TABLE t_Unique (a INTEGER);"
      "CREATE UNIQUE INDEX i_Unique ON t_Unique (a) WHERE a > 1;";

  std::string SqlitePath() const {
    const Text& connect_string = this->connect_string();
    const std::size_t source = connect_string.find(u"Data Source=");
    return ToUtf8(TextView(connect_string).substr(source + 12));
  }

  template <class Client>
  Client& Database() {
    if constexpr (std::is_same_v<Client, SqliteClient>) {
      if (!sqlite_) sqlite_ = std::make_unique<SqliteClient>(SqlitePath());
      return *sqlite_;
    } else {
      if (!postgres_) {
        postgres_ = std::make_unique<PostgresClient>(*testing::PostgresEnvironment::Server());
      }
      return *postgres_;
    }
  }

  void ForgetClients() {
    sqlite_.reset();
    postgres_.reset();
  }

  std::unique_ptr<SqliteClient> sqlite_;
  std::unique_ptr<PostgresClient> postgres_;
};

TEST_P(StatementAsWrittenTest, EveryStatementAnswersAsItsTextDoesOnItsDatabase) {
  for (const StatementCase& c : kCases) {
    const std::string sql = postgres() && c.postgres_sql ? c.postgres_sql : c.sql;
    SCOPED_TRACE(sql);
    Reset();
    std::vector<Answer> expected = {DatabaseAnswer(sql)};
    for (const char* probe : c.probes) expected.push_back(DatabaseAnswer(probe));
    EXPECT_EQ(expected[0].ok, postgres() ? c.postgres_runs : c.sqlite_runs) << expected[0];

    for (bool in_snapshot : {false, true}) {
      SCOPED_TRACE(in_snapshot ? "inside a call's snapshot" : "outside a call");
      Reset();
      std::optional<SnapshotScope> scope;
      if (in_snapshot) scope.emplace();
      const Ref<Connection> connection = Open();
      ExpectSameAnswer(LayerAnswer(connection, sql), expected[0]);
      for (std::size_t i = 0; i < c.probes.size(); ++i) {
        SCOPED_TRACE(c.probes[i]);
        ExpectSameAnswer(LayerAnswer(connection, c.probes[i]), expected[i + 1]);
      }
    }
  }
  Reset();
}

// PostgreSQL plans a kept statement for its parameters' values five times, then may plan it once
// for all values: a shape must serve its texts past that, as often as they come.
TEST_P(StatementAsWrittenTest, AStatementRunOftenAnswersAsItsTextEveryTime) {
  const char* const statements[] = {
      "INSERT INTO t_Unique (a) VALUES (3) ON CONFLICT (a) WHERE a > 1 DO NOTHING",
      "SELECT a FROM t_Sample WHERE a > 1 AND b <> 7",
  };
  Reset();
  RunSql("INSERT INTO t_Unique (a) VALUES (3);");
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    const Answer expected = DatabaseAnswer(sql);
    ASSERT_TRUE(expected.ok) << expected.error;
    const Ref<Connection> connection = Open();
    for (int run = 0; run < 8; ++run) {
      SCOPED_TRACE(::testing::Message() << "run " << run + 1);
      ExpectSameAnswer(LayerAnswer(connection, sql), expected);
    }
  }
  Reset();
}

// A statement that fails to prepare inside a call's snapshot reaches the session's wrappers (the
// statement recorder, the fault injector) and fails as it does outside the call.
TEST_P(StatementAsWrittenTest, AStatementThatFailsToPrepareReachesTheWrappersInsideASnapshot) {
  const Text missing = u"SELECT a FROM t_Missing WHERE a = 1";
  const auto failure = [&](bool in_snapshot) {
    ScopedStatementRecorder recorder;
    std::optional<SnapshotScope> scope;
    if (in_snapshot) scope.emplace();
    std::string description;
    try {
      Open()->Execute(missing);
    } catch (const AutomationError& error) {
      description = ToUtf8(error.description());
    }
    EXPECT_THAT(recorder.statements(), ::testing::ElementsAre(missing));
    return description;
  };
  const std::string outside = failure(false);
  EXPECT_THAT(outside, ::testing::HasSubstr(postgres() ? "t_missing" : "t_Missing"));
  EXPECT_EQ(failure(true), outside);
}

INSTANTIATE_TEST_SUITE_P(Providers, StatementAsWrittenTest, testing::AllBackends(), BackendName);

}  // namespace
}  // namespace kalvune::ado
