// How the native PostgreSQL provider shows columns and values, and how it sends parameters: as
// psqlODBC shows them to the ODBC provider, so that a caller sees the same Field.Type,
// DefinedSize and Value whichever of the two serves a connect string.
//
// Results arrive in PostgreSQL's text format (DateStyle ISO, as psqlODBC sets it). A column is
// typed by its PostgreSQL type and type modifier:
//
//   PostgreSQL                 ADO type (DefinedSize)                  Value
//   smallint, integer, oid     adSmallInt (5), adInteger (10)          Long
//   bigint                     adBigInt (19)                           Long, Double beyond 32 bits
//   numeric(p,s) / numeric     adNumeric (p / 28, or more digits)      Double
//   real, double precision     adSingle (9), adDouble (17)             Double
//   money                      adDouble (10)                           Double
//   varchar(n), char(n)        adVarWChar, adWChar (n; long beyond     String (char(n) padded)
//                              MaxVarcharSize: adLongVarWChar)
//   varchar                    adVarWChar (MaxVarcharSize)             String
//   text                       adLongVarWChar (MaxLongVarcharSize)     String
//   boolean                    adVarChar (5)                           String "1"/"0"
//                              (BoolsAsChar=0: adBoolean (1), Boolean)
//   date, time                 adDBDate (10), adDBTime (8)             Date
//   timestamp[tz]              adDBTimeStamp (26)                      Date (the zone dropped)
//   uuid                       adVarWChar (37)                         String, upper case
//   bytea                      adLongVarBinary (0)                     Byte()
//   void                       adVarWChar (MaxVarcharSize)             Null
//   any other type             adVarWChar (MaxVarcharSize, or more)    String
//
// Parameters go as text without a declared type, as psqlODBC sends them, so that the server
// reads each by its place in the statement.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/provider.h"

namespace kalvune::ado {

// The psqlODBC driver options that change what callers see; the defaults are psqlODBC's.
struct PostgresTypeOptions {
  bool bools_as_char = true;                  // BoolsAsChar
  bool true_is_minus1 = false;                // TrueIsMinus1: a true boolean as char reads "-1"
  bool text_as_long_varchar = true;           // TextAsLongVarchar
  bool unknowns_as_long_varchar = false;      // UnknownsAsLongVarchar
  std::int32_t max_varchar_size = 255;        // MaxVarcharSize
  std::int32_t max_long_varchar_size = 8190;  // MaxLongVarcharSize

  bool operator==(const PostgresTypeOptions&) const = default;
};

// How the values of a column are read from their text.
enum class ValueKind : std::uint8_t {
  kInteger,
  kDouble,
  kMoney,
  kBoolAsChar,
  kBool,
  kText,
  kUpperText,
  kDate,
  kTime,
  kTimestamp,
  kBytes,
  kAlwaysNull,
};

// The columns of a result, and how each one's values are read.
struct ResultColumns {
  Columns columns;
  std::vector<ValueKind> kinds;
  std::vector<Oid> types;
  std::vector<int> modifiers;
  // Some column is sized by the values it holds (numeric without a precision, types psqlODBC
  // does not know): its description is made anew for every result.
  bool sized_by_values = false;
};

// Describes the columns of `result`. Returns `previous` itself when the result has the same
// columns and none is sized by its values, so that the runs of one statement share one
// description.
std::shared_ptr<const ResultColumns> DescribeColumns(
    const PGresult* result, const PostgresTypeOptions& options,
    const std::shared_ptr<const ResultColumns>& previous);

// The value of the field at `row`, `column` of `result`, read as `kind` (Null when it is NULL).
Variant FieldValue(const PGresult* result, int row, int column, ValueKind kind,
                   const PostgresTypeOptions& options);

// A parameter as it is sent: its text, or NULL.
struct SentParameter {
  std::string text;
  bool null = false;
};

// The text of an input parameter, as psqlODBC writes the value the ODBC provider binds.
SentParameter SendParameter(const BoundParameter& parameter);

// The cast that psqlODBC writes after an input of a stored procedure call ("::int4" ...), so that
// the server chooses the function by the parameter's type; empty for types it leaves to the
// server.
const char* ProcedureArgumentCast(const BoundParameter& parameter);

// The value of an output parameter, read from the field of the procedure's result that carries
// it, as the ODBC provider converts it to the parameter's type.
Variant OutputValue(const BoundParameter& parameter, const PGresult* result, int column,
                    ValueKind kind, const PostgresTypeOptions& options);

}  // namespace kalvune::ado
