// The native SQLite provider: "Provider=SQLite;Data Source=PATH".
//
// The database file must exist unless the connect string adds "Mode=Create". Values come back by
// the column's declared type: INTEGER (and other names holding "INT") as integers, REAL/FLOAT/
// DOUBLE as doubles, NUMERIC/DECIMAL as doubles, MONEY as currency, BOOLEAN as booleans,
// DATE/DATETIME/TIMESTAMP (ISO text "YYYY-MM-DD[ HH:MM[:SS]]") as dates, CHAR/TEXT as text, BLOB
// as byte arrays; a column without a declared type by the value's storage class. Integers that
// fit 32 bits are Int32 values, larger ones doubles. The provider registers ISNULL(a, b) (the
// first argument unless it is NULL) so that statements written for SQL Server run unchanged.
// It has no stored procedures, and it runs every statement to its end: the command timeout is
// not applied.
#pragma once

#include <memory>

#include "platform/ado/provider.h"

namespace kalvune::ado {

inline constexpr char16_t kSqliteProviderName[] = u"Kalvune SQLite Provider";

std::shared_ptr<Provider> MakeSqliteProvider();

}  // namespace kalvune::ado
