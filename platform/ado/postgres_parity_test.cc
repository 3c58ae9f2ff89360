// The native PostgreSQL provider shows its callers what the ODBC provider shows them over
// psqlODBC. Each case runs the same work twice on the test server, once through ODBC
// (Provider=MSDASQL and the ODBC connect string) and once through the native provider (the same
// string, which routes to it), and writes down what the ADO objects show: the provider's
// properties, each field's name, Type, DefinedSize and value (doubles and dates to the last bit),
// RecordCount and the rows changed, the outputs of stored procedures, and the number, source and
// description of every error. The two texts must be equal, under psqlODBC's default driver options
// and under each option that the native provider reproduces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/ado/provider_registry.h"
#include "platform/ado/recordset.h"
#include "platform/automation/date.h"
#include "platform/automation/error.h"
#include "tests/support/postgres_server.h"

namespace kalvune::ado {
namespace {

// The types of the project's schema, and a few beyond it, with NULLs and values at the edges.
constexpr char kParityTable[] = R"sql(
drop table if exists t_parity; drop table if exists t_parity_scratch;
create table t_parity (fid integer, fnum numeric(18,2), fdec decimal(10,4), fnumfree numeric,
  fvc varchar(40), fvclong varchar(1000), fvcfree varchar, ftext text, fchar char(3),
  fsmall smallint, fbig bigint, fbool boolean, fdate date, fts timestamp, ftstz timestamptz,
  ftime time, fdbl double precision, freal real, fuuid uuid, fjson json, fiv interval);
insert into t_parity values
  (1, 1234.56, 3.1416, 0.1, 'abc', repeat('x', 300), 'free', 'long text', 'ab', -3, 5000000000,
   true, '2024-03-15', '2024-03-15 13:45:30.25', '2024-03-15 13:45:30+02', '13:45:30',
   0.1, 0.5, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{"a":1}', '1 day 02:00'),
  (2, -0.01, 0, 123456789012345678901234567890, '营业收入 ✓', '', '', '', '', 32767,
   -9223372036854775807, false, '1899-12-30', '9999-12-31 23:59:59.999999', '2000-02-29 00:00:00',
   '00:00:00.5', -1e300, 3.4e38, '00000000-0000-0000-0000-000000000000', '[]', '-3 months'),
  (3, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null,
   null, null, null, null, null);
create table t_parity_scratch (fid integer);
create or replace function sp_parity_rows(OUT fa integer, OUT fb text) returns setof record
  language sql as $$ select 1, 'one' union all select 2, 'two' $$;
create or replace function sp_parity_next(p integer) returns integer
  language sql as $$ select p + 1 $$;
create or replace function sp_parity_void() returns void language sql as $$ select $$;
)sql";

// A value as a caller reads it: its type and its text, doubles and dates to the last bit.
std::string Show(const Variant& value) {
  // %.17g prints enough significant digits for a double to round-trip, so values that differ only
  // in the last bit print differently.
  char buffer[64];
  switch (value.type()) {
    case VarType::kDouble:
      std::snprintf(buffer, sizeof buffer, "Double %.17g", ToDouble(value));
      return buffer;
    case VarType::kDate:
      // A Date is printed through its days member at the same precision, so fractional seconds are
      // compared exactly too.
      std::snprintf(buffer, sizeof buffer, "Date %.17g", value.get_if<Date>()->days);
      return buffer;
    case VarType::kNull:
      return "Null";
    case VarType::kEmpty:
      return "Empty";
    default:
      // Every other type shows its type name beside its text, so equal text held in different
      // variant types still differs.
      return ToUtf8(TypeName(value)) + " [" + ToUtf8(ToText(value)) + "]";
  }
}

std::string Show(const AutomationError& error) {
  char number[16];
  // The number prints as its unsigned 32-bit pattern in eight hex digits, so -1 shows as FFFFFFFF.
  std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(error.number()));
  return std::string("error ") + number + " from \"" + ToUtf8(error.source()) + "\": \"" +
         ToUtf8(error.description()) + "\"";
}

std::string Show(const Ref<Recordset>& rows, std::int32_t affected) {
  std::string shown = "affected " + std::to_string(affected);
  // A statement that returns no rows leaves the recordset closed, and then only the affected count
  // is compared.
  if (rows->State() != adStateOpen) return shown + ", closed";
  shown += ", " + std::to_string(rows->RecordCount()) + " rows\n";
  // Each field's name, type and defined size is listed before any row, so a metadata difference
  // shows even when no row comes back.
  const Ref<Fields> fields = rows->Fields();
  for (std::int32_t i = 0; i < fields->Count(); ++i) {
    const Ref<Field> field = fields->Item(i);
    shown += "  field " + ToUtf8(field->Name()) + " type " + std::to_string(field->Type()) +
             " size " + std::to_string(field->DefinedSize()) + "\n";
  }
  // Each row becomes one line, with its values in field order, each rendered by Show(Variant).
  for (; !rows->eof(); rows->MoveNext()) {
    shown += "  row";
    for (std::int32_t i = 0; i < fields->Count(); ++i)
      shown += " | " + Show(fields->Item(i)->Value());
    shown += "\n";
  }
  return shown;
}

Ref<Connection> Open(const Text& connect_string) {
  const Ref<Connection> connection = New<Connection>();
  connection->Open(connect_string);
  // The client cursor location is set on the connection after Open, so it applies to the
  // recordsets that later Execute calls on it return.
  connection->set_cursor_location(adUseClient);
  return connection;
}

// What a piece of work shows; an error it raises is shown in its place.
using Work = std::function<std::string(const Text& connect_string)>;

// Only AutomationError is caught, and its rendering takes the place of the work's text. Two sides
// that raise the same number, source and description therefore compare equal, while any other
// exception escapes and fails the test.
std::string Shown(const Work& work, const Text& connect_string) {
  try {
    return work(connect_string);
  } catch (const AutomationError& error) {
    return Show(error);
  }
}

Work Statement(const char16_t* sql) {
  return [sql](const Text& connect_string) {
    // Starts at -9, so a side that never writes the count shows -9 instead of an arbitrary value.
    std::int32_t affected = -9;
    const Ref<Recordset> rows = Open(connect_string)->Execute(sql, &affected);
    return Show(rows, affected);
  };
}

// One parameter of a Command case: its ADO type, its direction and the value appended, which is
// left Empty for pure outputs.
struct Argument {
  DataTypeEnum type;
  ParameterDirectionEnum direction;
  Variant value;
};

// A command with parameters: the rows and every parameter's value afterwards.
Work Command(CommandTypeEnum type, const char16_t* text, std::vector<Argument> arguments) {
  // The [=] capture copies the argument vector into the lambda, so it outlives this call. text
  // stays a pointer to a string literal.
  return [=](const Text& connect_string) {
    const Ref<ado::Command> command = New<ado::Command>();
    command->set_active_connection(Open(connect_string));
    command->set_command_type(type);
    command->set_command_text(text);
    for (const Argument& argument : arguments) {
      // Every parameter is appended with an empty name and size 50, so only the order of appending
      // ties each one to its placeholder or procedure argument.
      command->Parameters()->Append(
          command->CreateParameter(u"", argument.type, argument.direction, 50, argument.value));
    }
    std::int32_t affected = -9;
    const Ref<Recordset> rows = command->Execute(&affected);
    std::string shown = Show(rows, affected);
    // All parameters are read back after Execute, by position from 0, so outputs, input-outputs
    // and return values are compared along with the inputs.
    for (std::int32_t i = 0; i < command->Parameters()->Count(); ++i) {
      shown += "  parameter " + std::to_string(i) + ": " +
               Show(command->Parameters()->Item(Variant(i))->Value()) + "\n";
    }
    return shown;
  };
}

Work Properties() {
  return [](const Text& connect_string) {
    const Ref<ado::Properties> properties = Open(connect_string)->Properties();
    properties->Refresh();
    std::string shown;
    // Properties are listed by position, so the two sides must agree on the order as well as on
    // names and values.
    for (std::int32_t i = 0; i < properties->Count(); ++i) {
      const Ref<Property> property = properties->Item(Variant(i));
      shown += ToUtf8(property->Name()) + " = " + Show(property->Value()) + "\n";
    }
    return shown;
  };
}

// An open with the server's connect string, one key's value changed.
Work Connect(const char16_t* key, const char16_t* value) {
  return [=](const Text& connect_string) {
    Text changed = connect_string;
    // Locates "key=" and replaces the text from just after it up to the next ';'. For Pwd in
    // "...;Pwd=abc;..." start lands after "Pwd=", and the three characters "abc" become "wrong".
    // With no ';' after the key, the rest of the string is replaced.
    const std::size_t start =
        changed.find(Text(key) + u"=") + std::char_traits<char16_t>::length(key) + 1;
    changed.replace(start, changed.find(u';', start) - start, value);
    // Only success or the raised error matters here. The connection is discarded at once, and a
    // failure reaches Shown as error text.
    New<Connection>()->Open(changed);
    return std::string("connected");
  };
}

// One case: a name used in the test's name, the work both providers run, and optional SQL that
// resets the server first.
struct ParityCase {
  const char* name;
  Work work;
  const char* reset_sql = nullptr;  // run before each side, so that both start alike
};

std::vector<ParityCase> Cases() {
  // One fixed timestamp, in whole seconds, shared by the date inputs of several procedure and
  // parameter cases.
  const Variant when(MakeDate({2024, 3, 15, 10, 0, 7}));
  return {
      {"Properties", Properties()},
      {"EveryType", Statement(u"SELECT * FROM t_parity ORDER BY fid")},
      {"SchemaTables",
       Statement(u"SELECT g.*, z.* FROM t_qy_RptGroup g, t_qy_ZB z, t_Account a, t_ItemDetail d")},
      {"Expressions",
       Statement(u"SELECT 1 AS a, 'x' AS b, 1.5 AS c, 5000000000 AS d, NULL AS e, true AS f,"
                 u" count(*) AS g, sum(fnum) AS h, ISNULL(fvc, '') AS i, ISNULL(fnum, 0) AS j,"
                 u" fvc || 'z' AS k, cast(fid AS varchar(5)) AS l, max(fdate) AS m,"
                 u" avg(fsmall) AS n FROM t_parity GROUP BY fvc, fnum, fid ORDER BY fid")},
      {"ComputedColumnsSizedByTheirValues",
       Statement(u"SELECT fnumfree * 1 AS fn, fjson::text::json AS fj, ARRAY[fid, fsmall] AS fa,"
                 u" 123456789012345678901234567890123::numeric AS fl FROM t_parity ORDER BY fid")},
      {"NoRows", Statement(u"SELECT fid, fvc FROM t_parity WHERE fid < 0")},
      {"Update", Statement(u"UPDATE t_parity SET fid = fid WHERE fid <= 2")},
      {"DeleteNothing", Statement(u"DELETE FROM t_parity WHERE fid = -1")},
      {"InsertRows", Statement(u"INSERT INTO t_parity_scratch VALUES (1), (2)")},
      {"CreateTable", Statement(u"CREATE TABLE t_parity_made (fid integer)"),
       "drop table if exists t_parity_made"},
      {"Set", Statement(u"SET search_path = public")},
      {"SeveralStatements", Statement(u"SELECT fid FROM t_parity WHERE fid = 1; SELECT 2")},
      {"SeveralWrites",
       Statement(u"INSERT INTO t_parity_scratch VALUES (1); DELETE FROM t_parity_scratch")},
      {"OnlyAComment", Statement(u"-- nothing to run")},
      {"Blank", Statement(u"   ")},
      {"Empty", Statement(u"")},
      {"MissingTable", Statement(u"SELECT * FROM t_missing")},
      {"SyntaxError", Statement(u"SELEC 1")},
      {"DivisionByZero", Statement(u"SELECT 1/0 AS f")},
      {"BadInput", Statement(u"INSERT INTO t_parity (fid) VALUES ('x')")},
      {"DuplicateKey",
       Statement(u"INSERT INTO t_AcctGroup (FGroupID, FName) VALUES (1, 'a'), (1, 'b')")},
      {"RaisedWithDetail",
       Statement(u"DO $$ BEGIN RAISE EXCEPTION 'boom' USING DETAIL = 'the detail', HINT = 'h';"
                 u" END $$")},
      {"Notice", Statement(u"DO $$ BEGIN RAISE NOTICE 'just so you know'; END $$")},
      {"Parameters",
       Command(adCmdText,
               u"SELECT ? AS fi, ? AS fs, ? AS fb, ? AS fd, ? AS fc, ? AS ft, ? AS fw, ? AS fo,"
               u" ? AS fe, ? AS fn",
               {{adInteger, adParamInput, Variant(7)},
                {adSmallInt, adParamInput, Variant(-2)},
                {adBigInt, adParamInput, Variant(5e9)},
                {adDouble, adParamInput, Variant(0.1 + 0.2)},
                {adCurrency, adParamInput, Variant(Currency{12345})},
                {adVarWChar, adParamInput, Variant(Text(u"O'Brien; 营业"))},
                {adDBTimeStamp, adParamInput, when},
                {adBoolean, adParamInput, Variant(true)},
                {adEmpty, adParamInput, Variant(3)},
                {adVarWChar, adParamInput, Variant::Null()}})},
      {"ParametersInAComparison",
       Command(adCmdText, u"SELECT fid FROM t_parity WHERE fid = ? OR fvc = ? ORDER BY fid",
               {{adInteger, adParamInput, Variant(2)},
                {adVarWChar, adParamInput, Variant(Text(u"abc"))}})},
      {"PeriodFromDate", Command(adCmdStoredProc, u"sp_PeriodFromDate",
                                 {{adDBTimeStamp, adParamInput, when},
                                  {adInteger, adParamOutput, Variant()},
                                  {adInteger, adParamOutput, Variant()}})},
      {"GetICMaxNum",
       Command(adCmdStoredProc, u"GetICMaxNum",
               {{adVarWChar, adParamInput, Variant(Text(u"t_Item"))},
                {adInteger, adParamOutput, Variant()}}),
       "delete from t_ICMaxNum"},
      {"ProcedureWithoutOutputs",
       Command(adCmdStoredProc, u"sp_PeriodFromDate", {{adDBTimeStamp, adParamInput, when}})},
      {"ProcedureOfRows",
       Command(adCmdStoredProc, u"sp_parity_rows",
               {{adInteger, adParamOutput, Variant()}, {adVarWChar, adParamOutput, Variant()}})},
      {"ProcedureReturnValue", Command(adCmdStoredProc, u"sp_parity_next",
                                       {{adInteger, adParamReturnValue, Variant()},
                                        {adInteger, adParamInput, Variant(4)}})},
      {"ProcedureInputOutput",
       Command(adCmdStoredProc, u"sp_parity_next", {{adInteger, adParamInputOutput, Variant(4)}})},
      {"ProcedureOutputOfAnotherType",
       Command(adCmdStoredProc, u"sp_parity_next",
               {{adInteger, adParamInput, Variant(1)}, {adDouble, adParamOutput, Variant()}})},
      {"ProcedureOfNothing", Command(adCmdStoredProc, u"sp_parity_void", {})},
      {"MissingProcedure",
       Command(adCmdStoredProc, u"sp_Missing", {{adInteger, adParamOutput, Variant()}})},
      {"ProcedureOfWrongArguments",
       Command(adCmdStoredProc, u"GetICMaxNum", {{adInteger, adParamInputOutput, Variant(4)}})},
      {"WrongPassword", Connect(u"Pwd", u"wrong")},
      {"MissingDatabase", Connect(u"Database", u"kalvune_none")},
      {"NoServer", Connect(u"Port", u"1")},
  };
}

// psqlODBC's driver options that the native provider reproduces, each apart.
const char* const kOptions[] = {
    "",
    ";BoolsAsChar=0",
    ";B9=0;TrueIsMinus1=1",
    ";BoolsAsChar=1;TrueIsMinus1=1",
    ";TextAsLongVarchar=0;MaxVarcharSize=100",
    ";UnknownsAsLongVarchar=1;MaxLongVarcharSize=500",
    ";MaxVarcharSize=2000;ByteaAsLongVarBinary=1;UseServerSidePrepare=1;Protocol=7.4-2",
};

using Param = std::tuple<ParityCase, const char*>;

// Lets gtest print a case by its name instead of dumping the bytes of a struct that holds a
// std::function.
void PrintTo(const ParityCase& parity_case, std::ostream* out) { *out << parity_case.name; }

class PostgresParityTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    KALVUNE_REQUIRE_POSTGRES();
    // The schema script runs once per process, on the first case that finds a server, rather than
    // once per case.
    static const bool table_made = [] {
      testing::PostgresEnvironment::Server()->RunSql(kParityTable);
      return true;
    }();
    // Only the initializer's side effect matters, and the cast keeps the otherwise unused variable
    // from drawing a warning.
    static_cast<void>(table_made);
  }

  const ParityCase& parity_case() const { return std::get<0>(GetParam()); }
  // Native uses the server's ODBC connect string followed by the option suffix. The ODBC side is
  // that same string behind Provider=MSDASQL, so the two differ only in the provider key.
  Text Native() const {
    return testing::PostgresEnvironment::Server()->OdbcConnectString() +
           FromUtf8(std::get<1>(GetParam()));
  }
  Text Odbc() const { return u"Provider=MSDASQL;" + Native(); }

  std::string Run(const Text& connect_string) const {
    // The reset runs before each side, not once per case, so both runs find the same state.
    // CreateTable, for example, drops t_parity_made so each side can create it.
    if (parity_case().reset_sql) {
      testing::PostgresEnvironment::Server()->RunSql(parity_case().reset_sql);
    }
    return Shown(parity_case().work, connect_string);
  }
};

TEST_P(PostgresParityTest, TheNativeProviderShowsWhatTheOdbcProviderShows) {
  // These checks make sure the two strings reach two different providers, so equal texts cannot
  // come from one provider running twice.
  const ProviderRegistry& registry = ProviderRegistry::Instance();
  ASSERT_EQ(registry.Choose(Native()).provider, registry.Choose(u"Provider=PostgreSQL;").provider)
      << "the ODBC connect string must reach the native provider";
  ASSERT_EQ(registry.Choose(Odbc()).provider, registry.Choose(u"Provider=ODBC;").provider);
  // ODBC runs first, then native, on the same server. A case without reset_sql, such as
  // InsertRows, leaves its rows for the native run, which reports its own affected count.
  const std::string odbc = Run(Odbc());
  const std::string native = Run(Native());
  EXPECT_EQ(native, odbc);
}

std::string CaseName(const ::testing::TestParamInfo<Param>& info) {
  std::string options;
  // Test names keep only the letters and digits of the option. ";B9=0;TrueIsMinus1=1" becomes
  // "B90TrueIsMinus11", and the empty option becomes "Defaults".
  for (const char* c = std::get<1>(info.param); *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) options += *c;
  }
  return std::string(std::get<0>(info.param).name) + "_" + (options.empty() ? "Defaults" : options);
}

// Each case runs under each option, the full cross product of Cases() and kOptions.
INSTANTIATE_TEST_SUITE_P(Parity, PostgresParityTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::ValuesIn(kOptions)),
                         CaseName);

}  // namespace
}  // namespace kalvune::ado
