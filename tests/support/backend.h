// The two database backends that the database tests run on: the embedded SQLite provider, and
// PostgreSQL through ODBC on the test binary's throw-away server.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kalvune::testing {

enum class Backend { kSqlite, kPostgres };

inline const char* NameOf(Backend backend) {
  return backend == Backend::kSqlite ? "SQLite" : "PostgreSQL";
}

inline void PrintTo(Backend backend, std::ostream* out) { *out << NameOf(backend); }

// The name of a parameterised test's instance: "SQLite" or "PostgreSQL".
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return NameOf(info.param);
}

// Both backends, for INSTANTIATE_TEST_SUITE_P.
inline auto BothBackends() { return ::testing::Values(Backend::kSqlite, Backend::kPostgres); }

}  // namespace kalvune::testing
