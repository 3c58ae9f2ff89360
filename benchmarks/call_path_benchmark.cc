// The call path: the in-process GetUserZBHTML page of the twenty-group user (user 6 of
// benchmarks/data/twenty_groups.sql) on SQLite, with and without a snapshot scope, next to its two
// limits: the same statements through the SQLite C API, prepared once on one open connection, the
// HTML built in a buffer, once each statement in autocommit and once inside one read transaction.
// Also the page on PostgreSQL through psqlODBC, ParseString of a 200-byte property string and a
// warm capability look-up.
//
//   cmake -DKALVUNE_BENCHMARKS=ON ... && ./bin/call_path_benchmark
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "context/parse.h"
#include "context/data_source.h"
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
// benchmark's argument asks for one.
void RunPage(benchmark::State& state, const Text& dsn) {
  const bool scoped = state.range(0) != 0;
  const Ref<CUserZBInfo> info = New<CUserZBInfo>();
  for (auto _ : state) {
    complus::ScopedObjectContext context;
    std::optional<ado::SnapshotScope> scope;
    if (scoped) scope.emplace();
    benchmark::DoNotOptimize(info->GetUserZBHTML(dsn, kUser));
  }
  state.SetLabel(scoped ? "in a snapshot scope" : "autocommit");
}

void BM_PageSqlite(benchmark::State& state) { RunPage(state, SqliteDsn()); }
BENCHMARK(BM_PageSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PagePostgres(benchmark::State& state) {
  if (!postgres) {
    state.SkipWithError("no PostgreSQL server here");
    return;
  }
  RunPage(state, PropertyString(postgres->OdbcConnectString(), u"PostgreSQL"));
}
BENCHMARK(BM_PagePostgres)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The page's statements as the component sends them, recorded from one call.
std::vector<ado::RecordedStatement> PageStatements() {
  ado::ScopedStatementRecorder recorder;
  complus::ScopedObjectContext context;
  New<CUserZBInfo>()->GetUserZBHTML(SqliteDsn(), kUser);
  return recorder.calls();
}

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
