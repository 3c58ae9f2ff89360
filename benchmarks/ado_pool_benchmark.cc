// Opening a connection with and without the session pool, on SQLite and on a throw-away
// PostgreSQL server through psqlODBC; and a small query on a pooled connection.
//
//   cmake -DKALVUNE_BENCHMARKS=ON ... && ./bin/ado_pool_benchmark
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>

#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/ado/session_pool.h"
#include "tests/support/postgres_server.h"
#include "tests/support/test_databases.h"

namespace kalvune::ado {
namespace {

// The SQLite database and the PostgreSQL server are created in main before any benchmark runs and
// released after; postgres stays null when its server could not start.
std::unique_ptr<testing::TempSqliteDatabase> sqlite;
std::unique_ptr<testing::PostgresServer> postgres;

// Each string is read on the first call and kept for the whole run; backend 0 is SQLite, any other
// value PostgreSQL, which gets an empty string when no server started.
const Text& ConnectString(int backend) {
  static const Text sqlite_string = sqlite->ConnectString();
  static const Text postgres_string = postgres ? postgres->OdbcConnectString() : Text();
  return backend == 0 ? sqlite_string : postgres_string;
}

// A PostgreSQL run with no server is reported as skipped instead of timed.
bool Available(benchmark::State& state, int backend) {
  if (backend == 1 && !postgres) {
    state.SkipWithError("no PostgreSQL server here");
    return false;
  }
  return true;
}

void BM_Open(benchmark::State& state) {
  const int backend = static_cast<int>(state.range(0));
  const bool pooled = state.range(1) != 0;
  if (!Available(state, backend)) return;
  // The pool switch is process-wide, so it is set back on after the loop and later benchmarks,
  // such as BM_PooledQuery, run pooled.
  SessionPool::Instance().set_enabled(pooled);
  for (auto _ : state) {
    Ref<Connection> connection = New<Connection>();
    connection->Open(ConnectString(backend));
    benchmark::DoNotOptimize(connection.get());
  }
  SessionPool::Instance().set_enabled(true);
  state.SetLabel(std::string(backend == 0 ? "SQLite" : "PostgreSQL") +
                 (pooled ? ", pooled" : ", unpooled"));
}
// ArgsProduct gives four runs of (backend, pooled): for example, {1, 0} is PostgreSQL unpooled.
BENCHMARK(BM_Open)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_PooledQuery(benchmark::State& state) {
  const int backend = static_cast<int>(state.range(0));
  if (!Available(state, backend)) return;
  // Each iteration opens a new Connection and runs one query; the record count is passed on so the
  // query's result counts as used.
  for (auto _ : state) {
    Ref<Connection> connection = New<Connection>();
    connection->Open(ConnectString(backend));
    connection->set_cursor_location(adUseClient);
    Ref<Recordset> rows = connection->Execute(u"Select FGroupID From t_AcctGroup Where FGroupID=1");
    benchmark::DoNotOptimize(rows->RecordCount());
  }
  state.SetLabel(backend == 0 ? "SQLite" : "PostgreSQL");
}
BENCHMARK(BM_PooledQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kalvune::ado

int main(int argc, char** argv) {
  namespace ado = kalvune::ado;
  namespace support = kalvune::testing;
  ado::sqlite = std::make_unique<support::TempSqliteDatabase>(
      support::TempSqliteDatabase::Options{.load_schema = true, .load_demo_data = true});
  // A server that fails to start skips only the PostgreSQL runs, through Available.
  try {
    ado::postgres = std::make_unique<support::PostgresServer>(
        support::PostgresServer::Options{.load_schema = true, .load_demo_data = true});
  } catch (const std::exception& e) {
    std::cerr << "PostgreSQL benchmarks skipped: " << e.what() << "\n";
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The pool is cleared before the server and the database are released, so no pooled session
  // outlives what it connected to.
  ado::SessionPool::Instance().Clear();
  ado::postgres.reset();
  ado::sqlite.reset();
  return 0;
}
