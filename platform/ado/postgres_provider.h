// The native PostgreSQL provider, on libpq: "Provider=PostgreSQL;host=...;dbname=..." and every
// connect string that names psqlODBC as its Driver (postgres_settings.h has the keys it reads;
// provider_registry.h the routing).
//
// It shows its callers what the ODBC provider shows them over psqlODBC: the same provider
// properties, field types, sizes and values (postgres_values.h), stored procedure calls with the
// same outputs and rows, and the same error numbers, source and descriptions (postgres_error.h).
// What differs is what the server sees: each statement prepared once per session and run in one
// round trip, no savepoint or SET per statement, the read snapshot in two statements
// (postgres_session.h), no process-wide lock around connects, every connect and every wait on the
// server bounded.
//
// A connect takes at most its connect string's ConnectTimeout (connect_timeout in libpq's
// spelling), ten seconds by default, however the server behaves once it has accepted the link;
// name resolution is libpq's and is not bounded by it. The password, given in the string, as the
// Open call's password, or read by libpq from PGPASSFILE or ~/.pgpass, goes to libpq in memory
// only, and is written as "***" wherever libpq's or the server's messages would quote it.
#pragma once

#include <memory>

#include "platform/ado/odbc_provider.h"
#include "platform/ado/provider.h"

namespace kalvune::ado {

// The source of the provider's errors: the ODBC provider's, since the native provider replaces it
// for the same connect strings and callers match on the source they have always been given.
inline constexpr const char16_t* kPostgresProviderName = kOdbcProviderName;

std::shared_ptr<Provider> MakePostgresProvider();

}  // namespace kalvune::ado
