// PostgreSQL's read snapshot (read_snapshot.h), for both roads to the server: the native session
// on libpq (postgres_session.h) and psqlODBC (odbc_provider.h).
//
// The snapshot is one transaction, REPEATABLE READ so that every read of it sees one state of
// the database, and READ ONLY so that the server refuses a write inside it (SQLSTATE 25006)
// instead of keeping it uncommitted. The native session begins it in one statement; over ODBC
// the driver begins it (autocommit off) and a first statement sets its modes.
//
// A statement that failed inside it runs again in autocommit when the failure came only from
// running there: the server refused a write (25006), or it dropped a kept statement's plan
// because the schema changed under it (0A000, "cached plan must not change result type"), which
// also means the statement is prepared anew, inside a snapshot or out of one.
#pragma once

#include <string>
#include <string_view>

namespace kalvune::ado {

// "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY": begins the snapshot's transaction.
const std::string& PostgresBeginSnapshot();

// "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY": gives the transaction that the
// driver began the snapshot's modes.
const std::string& PostgresSetSnapshotModes();

// True when the statement that failed with `sqlstate` inside the snapshot runs again outside it.
bool PostgresRetryOutsideSnapshot(std::string_view sqlstate);

// True when `sqlstate` says that the server dropped a kept statement's plan: the statement is
// prepared anew.
bool PostgresPlanChanged(std::string_view sqlstate);

}  // namespace kalvune::ado
