// The call path: the in-process GetUserZBHTML page of the twenty-group user (user 6 of
// benchmarks/data/twenty_groups.sql) on SQLite, with and without a snapshot scope, next to its two
// limits: the same statements through the SQLite C API, prepared once on one open connection, the
// HTML built in a buffer, once each statement in autocommit and once inside one read transaction.
// Also the page on PostgreSQL, through the native provider and through psqlODBC, on one and two
// threads, next to its limit on libpq; ParseString of a 200-byte property string and a warm
// capability look-up.
//
//   cmake -DKALVUNE_BENCHMARKS=ON ... && ./bin/call_path_benchmark
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "context/data_source.h"
#include "context/parse.h"
#include "platform/ado/snapshot_scope.h"
#include "platform/automation/variant.h"
#include "platform/complus/object_context.h"
#include "platform/complus/shared_property_store.h"
#include "shell/user_zb_info.h"
#include "suite/formula_calculator.h"
#include "suite/report_rights.h"
#include "suite/resource_loader.h"
#include "tests/support/postgres_server.h"
#include "tests/support/statement_recorder.h"
#include "tests/support/test_databases.h"

namespace kalvune {
namespace {

constexpr std::int32_t kUser = 6;

std::unique_ptr<testing::TempSqliteDatabase> sqlite_database;
std::unique_ptr<testing::PostgresServer> postgres;

std::string TwentyGroupsSql() {
  std::ifstream file(std::string(KALVUNE_SOURCE_DIR) + "/benchmarks/data/twenty_groups.sql");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Text PropertyString(const Text& connect_string, TextView dbms) {
  return u"ConnectString={" + connect_string + u"};DBMS Name=" + Text(dbms) +
         u";Language=CHS;UserName=Li Wei;UserID=6";
}

Text SqliteDsn() { return PropertyString(sqlite_database->ConnectString(), u"SQLite"); }

// The page as a host call runs it: in an object context, and in a snapshot scope when the
// benchmark's argument asks for one. Pages a second over all threads.
void RunPage(benchmark::State& state, const Text& dsn) {
  const bool scoped = state.range(0) != 0;
  const Ref<CUserZBInfo> info = New<CUserZBInfo>();
  for (auto _ : state) {
    complus::ScopedObjectContext context;
    std::optional<ado::SnapshotScope> scope;
    if (scoped) scope.emplace();
    benchmark::DoNotOptimize(info->GetUserZBHTML(dsn, kUser));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(scoped ? "in a snapshot scope" : "autocommit");
}

void BM_PageSqlite(benchmark::State& state) { RunPage(state, SqliteDsn()); }
BENCHMARK(BM_PageSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The page on PostgreSQL through the native provider (the ODBC connect string routes to it), or
// through psqlODBC (Provider=MSDASQL and the same string).
Text PostgresDsn(bool over_odbc) {
  return PropertyString((over_odbc ? u"Provider=MSDASQL;" : u"") + postgres->OdbcConnectString(),
                        u"PostgreSQL");
}

void RunPostgresPage(benchmark::State& state, bool over_odbc) {
  if (!postgres) {
    state.SkipWithError("no PostgreSQL server here");
    return;
  }
  RunPage(state, PostgresDsn(over_odbc));
}

// Without and with a scope, on one and two threads, in wall time: the page waits on its server.
void PageOnAServer(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(0)->Arg(1)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void BM_PagePostgres(benchmark::State& state) { RunPostgresPage(state, false); }
BENCHMARK(BM_PagePostgres)->Apply(PageOnAServer);

void BM_PagePostgresOdbc(benchmark::State& state) { RunPostgresPage(state, true); }
BENCHMARK(BM_PagePostgresOdbc)->Apply(PageOnAServer);

// The page's statements as the component sends them, recorded from one call, with the rows it
// read.
std::vector<ado::RecordedStatement> PageStatements(const Text& dsn) {
  ado::ScopedStatementRecorder recorder;
  complus::ScopedObjectContext context;
  ado::SnapshotScope scope;
  New<CUserZBInfo>()->GetUserZBHTML(dsn, kUser);
  return recorder.calls();
}

std::vector<ado::RecordedStatement> PageStatements() { return PageStatements(SqliteDsn()); }

void BindValue(sqlite3_stmt* statement, int index, const Variant& value) {
  if (const Text* text = value.get_if<Text>()) {
    sqlite3_bind_text16(statement, index, text->data(), static_cast<int>(text->size() * 2),
                        SQLITE_STATIC);
  } else if (value.IsNull() || value.IsEmpty()) {
    sqlite3_bind_null(statement, index);
  } else {
    sqlite3_bind_double(statement, index, ToDouble(value));
  }
}

// The database's own speed: the page's statements prepared once, their rows read and put in a
// page the way the component lays out a group row (one <tr> per row of the group list, one <td>
// per value read).
void BM_PageSqliteCApi(benchmark::State& state) {
  const bool one_transaction = state.range(0) != 0;
  const std::vector<ado::RecordedStatement> calls = PageStatements();
  sqlite3* db = nullptr;
  sqlite3_open_v2(sqlite_database->path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::vector<sqlite3_stmt*> statements;
  for (const ado::RecordedStatement& call : calls) {
    sqlite3_stmt* statement = nullptr;
    std::string sql = ToUtf8(call.text);
    for (std::size_t at; (at = sql.find("ISNULL(")) != std::string::npos;)
      sql.replace(at, 6, "IFNULL");
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_close(db);
      return;
    }
    statements.push_back(statement);
  }
  std::string page;
  for (auto _ : state) {
    page.clear();
    if (one_transaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < statements.size(); ++i) {
      sqlite3_stmt* statement = statements[i];
      for (std::size_t p = 0; p < calls[i].parameters.size(); ++p) {
        BindValue(statement, static_cast<int>(p + 1), calls[i].parameters[p]);
      }
      while (sqlite3_step(statement) == SQLITE_ROW) {
        page += "<tr FID=";
        const int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
          page += "<td>";
          const unsigned char* text = sqlite3_column_text(statement, c);
          if (text) page += reinterpret_cast<const char*>(text);
          page += "</td>";
        }
        page += "</tr>";
      }
      sqlite3_reset(statement);
    }
    if (one_transaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(page.data());
  }
  for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
  sqlite3_close(db);
  state.SetLabel(std::to_string(calls.size()) + " statements, " +
                 (one_transaction ? "one read transaction" : "autocommit"));
}
BENCHMARK(BM_PageSqliteCApi)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The page's statements on libpq: "?" markers as $1, $2 ..., and the parameters as text.
struct LibpqStatement {
  std::string sql;
  std::vector<std::string> parameters;
};

std::vector<LibpqStatement> LibpqStatements(const std::vector<ado::RecordedStatement>& calls) {
  std::vector<LibpqStatement> statements;
  for (const ado::RecordedStatement& call : calls) {
    LibpqStatement statement;
    int marker = 0;
    for (char c : ToUtf8(call.text)) {
      if (c == '?') {
        statement.sql += "$" + std::to_string(++marker);
      } else {
        statement.sql += c;
      }
    }
    for (const Variant& value : call.parameters)
      statement.parameters.push_back(ToUtf8(ToText(value)));
    statements.push_back(std::move(statement));
  }
  return statements;
}

// One connection of the libpq limit, its statements prepared.
class LibpqPage {
 public:
  explicit LibpqPage(const std::vector<LibpqStatement>& statements)
      : statements_(statements),
        connection_(PQconnectdb(("host=127.0.0.1 port=" + std::to_string(postgres->port()) +
                                 " dbname=" + postgres->database() + " user=" + postgres->user() +
                                 " password=" + postgres->password())
                                    .c_str())) {
    for (std::size_t i = 0; i < statements_.size() && ok(); ++i) {
      PQclear(PQprepare(connection_, ("s" + std::to_string(i)).c_str(), statements_[i].sql.c_str(),
                        0, nullptr));
    }
  }
  ~LibpqPage() { PQfinish(connection_); }

  bool ok() const { return PQstatus(connection_) == CONNECTION_OK; }

  // Runs the page's statements in one read transaction, with `row` called for every row.
  template <class Row>
  void Run(Row row) {
    PQclear(PQexec(connection_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    for (std::size_t i = 0; i < statements_.size(); ++i) {
      std::vector<const char*> values;
      for (const std::string& value : statements_[i].parameters) values.push_back(value.c_str());
      PGresult* result =
          PQexecPrepared(connection_, ("s" + std::to_string(i)).c_str(),
                         static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
      for (int r = 0; r < PQntuples(result); ++r) row(i, result, r);
      PQclear(result);
    }
    PQclear(PQexec(connection_, "COMMIT"));
  }

 private:
  const std::vector<LibpqStatement>& statements_;
  PGconn* connection_;
};

// The page's statements recorded on PostgreSQL, and whether libpq reads what the page read
// through the data access layer: the same rows, each value the same number or text.
struct PostgresPage {
  std::vector<ado::RecordedStatement> calls;
  std::vector<LibpqStatement> statements;
  std::string mismatch;  // empty when libpq reads what the page read
};

bool SameValue(const Variant& read, const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return read.IsNull();
  const char* text = PQgetvalue(result, row, column);
  if (read.IsText()) return *read.get_if<Text>() == FromUtf8(text);
  return read.IsNumeric() && ToDouble(read) == std::strtod(text, nullptr);
}

const PostgresPage& RecordedPostgresPage() {
  static const PostgresPage page = [] {
    PostgresPage recorded;
    complus::ScopedObjectContext context;
    New<CUserZBInfo>()->GetUserZBHTML(PostgresDsn(false), kUser);  // the caches, loaded
    recorded.calls = PageStatements(PostgresDsn(false));
    recorded.statements = LibpqStatements(recorded.calls);
    LibpqPage libpq(recorded.statements);
    std::vector<std::size_t> rows(recorded.calls.size());
    libpq.Run([&](std::size_t i, const PGresult* result, int row) {
      const std::vector<std::vector<Variant>>& read = recorded.calls[i].rows;
      bool same = static_cast<std::size_t>(row) < read.size() &&
                  static_cast<int>(read[row].size()) == PQnfields(result);
      for (int c = 0; same && c < PQnfields(result); ++c)
        same = SameValue(read[row][c], result, row, c);
      if (!same && recorded.mismatch.empty()) {
        recorded.mismatch = "statement " + std::to_string(i) + ", row " + std::to_string(row);
      }
      ++rows[i];
    });
    for (std::size_t i = 0; i < rows.size() && recorded.mismatch.empty(); ++i) {
      if (rows[i] != recorded.calls[i].rows.size()) {
        recorded.mismatch = "statement " + std::to_string(i) + " read another number of rows";
      }
    }
    return recorded;
  }();
  return page;
}

// The database's own speed on PostgreSQL: the page's statements, recorded from one page,
// prepared once on a libpq connection per thread and run with their parameters in one read
// transaction per page, their rows read and laid out in a buffer. Checked once to read what the
// component's page reads.
void BM_PagePostgresLibpq(benchmark::State& state) {
  if (!postgres) {
    state.SkipWithError("no PostgreSQL server here");
    return;
  }
  const PostgresPage& recorded = RecordedPostgresPage();
  if (!recorded.mismatch.empty()) {
    state.SkipWithError(("libpq does not read what the page reads: " + recorded.mismatch).c_str());
    return;
  }
  LibpqPage libpq(recorded.statements);
  if (!libpq.ok()) {
    state.SkipWithError("libpq cannot connect");
    return;
  }
  std::string page;
  for (auto _ : state) {
    page.clear();
    libpq.Run([&](std::size_t, const PGresult* result, int row) {
      page += "<tr FID=";
      for (int c = 0; c < PQnfields(result); ++c) {
        page += "<td>";
        page.append(PQgetvalue(result, row, c), PQgetlength(result, row, c));
        page += "</td>";
      }
      page += "</tr>";
    });
    benchmark::DoNotOptimize(page.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(recorded.statements.size()) + " statements, one read transaction");
}
BENCHMARK(BM_PagePostgresLibpq)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ParseString(benchmark::State& state) {
  // 200 bytes, the shape of a request's property string.
  const Text props =
      u"ConnectString={Provider=SQLite;Data Source=/srv/kalvune/demo/kalvune-demo.db};"
      u"DBMS Name=SQLite;DBMS Version=3.40.1;Language=CHS;UserName=Li Wei;UserID=6;"
      u"AcctType=GY;Server=127.0.0.1;Extra=abcdefghijk";
  const Ref<CParse> parser = New<CParse>();
  for (auto _ : state) benchmark::DoNotOptimize(parser->ParseString(props));
  state.SetLabel(std::to_string(props.size()) + " characters");
}
BENCHMARK(BM_ParseString);

void BM_CapabilityLookupWarm(benchmark::State& state) {
  complus::ScopedObjectContext context;
  const Ref<CParse> parser = New<CParse>();
  parser->ParseString(SqliteDsn() + u";DBMS Version=benchmark");
  const Ref<CDataSource> source = New<CDataSource>();
  source->SetParseObject(parser);
  source->MultipleResults();  // loads the group once
  for (auto _ : state) benchmark::DoNotOptimize(source->StringFunctions());
}
BENCHMARK(BM_CapabilityLookupWarm);

}  // namespace
}  // namespace kalvune

int main(int argc, char** argv) {
  namespace support = kalvune::testing;
  kalvune::complus::RegisterSharedPropertyStore();
  kalvune::suite::RegisterFormulaCalculator();
  kalvune::suite::RegisterReportRights();
  kalvune::suite::RegisterResourceLoader();
  const std::string twenty_groups = kalvune::TwentyGroupsSql();
  kalvune::sqlite_database = std::make_unique<support::TempSqliteDatabase>(
      support::TempSqliteDatabase::Options{.load_schema = true, .load_demo_data = true});
  kalvune::sqlite_database->RunSql(twenty_groups);
  try {
    kalvune::postgres = std::make_unique<support::PostgresServer>(
        support::PostgresServer::Options{.load_schema = true, .load_demo_data = true});
    kalvune::postgres->RunSql(twenty_groups);
  } catch (const std::exception& e) {
    std::cerr << "PostgreSQL benchmarks skipped: " << e.what() << "\n";
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kalvune::postgres.reset();
  kalvune::sqlite_database.reset();
  return 0;
}
