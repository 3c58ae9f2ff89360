// PostgresSettings: what a connect string asks of the native PostgreSQL provider.
//
// Two spellings reach the provider (provider_registry.h chooses it):
//
//   Driver={PostgreSQL Unicode};Server=db1;Port=5432;Database=acct;Uid=u;Pwd=p
//       psqlODBC's keys, as the property strings written for the ODBC provider hold them;
//   host=db1;port=5432;dbname=acct;user=u;password=p;sslmode=require
//       libpq's keywords, after "Provider=PostgreSQL;".
//
// psqlODBC's keys are read as psqlODBC reads them (numbers as atoi does), and only these reach the
// native provider; a string with any other key, or with a key below at a value the native
// provider does not reproduce, stays on the ODBC provider (NativePostgresServes), so that no
// setting is misread or silently dropped:
//
//   Server, Servername -> host         Port -> port       Database -> dbname
//   UID, Username -> user              PWD, Password -> password
//   SSLmode (CA) -> sslmode (psqlODBC's default: disable)
//   KeepaliveTime (D1), KeepaliveInterval (D2) -> keepalives_idle, keepalives_interval
//   pqopt -> its libpq keywords, as written ("keepalives=1 sslrootcert=...")
//   ConnSettings (A6) -> SQL run once after connecting, as psqlODBC runs it (a value holding
//       "%" or "+", which psqlODBC may read URL-encoded, stays on ODBC)
//   BoolsAsChar (B9), TrueIsMinus1 (C6), TextAsLongVarchar (B7), UnknownsAsLongVarchar (B8),
//   MaxVarcharSize (B0), MaxLongVarcharSize (B1) -> how columns are typed (postgres_values.h)
//   ConnectTimeout, LoginTimeout -> the longest a connect may take, in seconds (10 by default)
//   Driver, Description, Protocol (A1), UseDeclareFetch (B6),
//   Fetch (A7), Socket (A8), CommLog (B3), Debug (B2), Optimizer (B4), Ksqo (B5), UniqueIndex,
//   Parse (C0), CancelAsFreeStmt (C1), ExtraSysTablePrefixes (C2), DisallowPremature (C3),
//   UpdatableCursors (C4), RowVersioning (A4), ShowSystemTables (A5), ShowOidColumn (A3),
//   FakeOidIndex (A2), LowerCaseIdentifier (C9), Lie, BatchSize, PreferLibpq (D3), XaOpt (D4)
//       -> ignored: they decide how psqlODBC fetches, logs, prepares or answers catalog
//       functions, nothing the layer's callers see
//   ReadOnly (A0), UseServerSidePrepare (C8), LFConversion (C5), BI, ByteaAsLongVarBinary (C7),
//   UnknownSizes (A9), OptionalErrors, IgnoreTimeout, FetchRefcursors, GssAuthUseGSS (D0)
//       -> only at psqlODBC's default; another value keeps the string on ODBC
//
// In libpq's spelling every keyword goes to libpq as it is (libpq refuses one it does not know);
// connect_timeout bounds the connect as ConnectTimeout does.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/ado/connect_string.h"
#include "platform/ado/postgres_values.h"

namespace kalvune::ado {

struct PostgresSettings {
  // libpq's keywords and values, in order; a later one of a keyword wins.
  std::vector<std::pair<std::string, std::string>> keywords;
  PostgresTypeOptions types;
  std::string connect_settings;  // SQL run once after connecting
  std::chrono::milliseconds connect_timeout{10'000};
};

// True when a connect string without "Provider=" goes to the native provider: it names
// psqlODBC as its Driver and holds only keys that the native provider reproduces with the values
// they have.
bool NativePostgresServes(TextView connect_string);

// Reads a connect string in either spelling (psqlODBC's when it names a Driver). `user` and
// `password`, when not empty, stand in for those of the string. Raises the provider's error for a
// value it cannot read.
PostgresSettings ReadPostgresSettings(TextView connect_string, TextView user, TextView password);

}  // namespace kalvune::ado
