// The native SQLite provider: "Provider=SQLite;Data Source=PATH".
//
// The database file must exist unless the connect string adds "Mode=Create". Values come back by
// the column's declared type: INTEGER (and other names holding "INT") as integers, REAL/FLOAT/
// DOUBLE as doubles, NUMERIC/DECIMAL as doubles, MONEY as currency, BOOLEAN as booleans,
// DATE/DATETIME/TIMESTAMP (ISO text "YYYY-MM-DD[ HH:MM[:SS]]") as dates, CHAR/TEXT as text, BLOB
// as byte arrays; a column without a declared type by the value's storage class. Integers that
// fit 32 bits are Int32 values, larger ones doubles. SQLite reads ISNULL as a postfix operator,
// so the provider rewrites a call ISNULL(a, b) outside literals and quoted names to SQLite's
// IFNULL(a, b) (the first argument unless it is NULL), and statements written for SQL Server run
// unchanged. It has no stored procedures.
//
// The Data Source is a file name, never a URI: it is made absolute with its "." and ".." parts
// resolved as text (so "file:x" is the file "file:x" of the working folder), and the file must
// not be a symbolic link. That absolute name is the pool's key, and a pooled session whose name
// now leads to another file (a database replaced by a copy) is dropped. Each session keeps its
// statements prepared, by text. A statement ends at its command timeout, or at the statement
// ceiling (statement_ceiling.h): SQLite's busy wait for a lock and its progress handler.
#pragma once

#include <memory>

#include "platform/ado/provider.h"

namespace kalvune::ado {

inline constexpr char16_t kSqliteProviderName[] = u"Kalvune SQLite Provider";

std::shared_ptr<Provider> MakeSqliteProvider();

}  // namespace kalvune::ado
