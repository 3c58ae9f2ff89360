// The database backends that the database tests run on: the embedded SQLite provider, and the
// test binary's throw-away PostgreSQL server, reached through the native PostgreSQL provider (by
// the ODBC connect string that routes to it) and, for the data access layer's own tests, through
// ODBC (Provider=MSDASQL and the same string).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kalvune::testing {

enum class Backend { kSqlite, kPostgres, kPostgresOverOdbc };

inline const char* NameOf(Backend backend) {
  switch (backend) {
    case Backend::kSqlite:
      return "SQLite";
    case Backend::kPostgres:
      return "PostgreSQL";
    case Backend::kPostgresOverOdbc:
      return "PostgreSQLOverODBC";
  }
  return "";
}

inline bool IsPostgres(Backend backend) { return backend != Backend::kSqlite; }

inline void PrintTo(Backend backend, std::ostream* out) { *out << NameOf(backend); }

// The name of a parameterised test's instance: "SQLite", "PostgreSQL" or "PostgreSQLOverODBC".
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return NameOf(info.param);
}

// SQLite and PostgreSQL (native), for INSTANTIATE_TEST_SUITE_P.
inline auto BothBackends() { return ::testing::Values(Backend::kSqlite, Backend::kPostgres); }

// SQLite, PostgreSQL and PostgreSQL over ODBC: for the tests of the data access layer, which keep
// proving the ODBC path.
inline auto AllBackends() {
  return ::testing::Values(Backend::kSqlite, Backend::kPostgres, Backend::kPostgresOverOdbc);
}

// The two ways to PostgreSQL.
inline auto PostgresBackends() {
  return ::testing::Values(Backend::kPostgres, Backend::kPostgresOverOdbc);
}

}  // namespace kalvune::testing
