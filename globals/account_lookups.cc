/*
 * Runs account look-ups and the accounting database's stored procedures on the data source's
 * connection. AcctGroupExists and AccountHasDetail send plain SELECT statements. PeriodFromDate
 * and NextInterID first build a stored-procedure command through StoredProcedure, then append
 * parameters in the order the procedure declares them, execute, and read the outputs back by
 * position. Only NextInterID wraps its work in WithErrorHandler, and it turns the procedure's
 * output text into a number through TrimSpaces and LeadingNumber.
 */
#include "globals/account_lookups.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/ado/command.h"
#include "platform/ado/recordset.h"
#include "platform/automation/error.h"
#include "platform/complus/error_handler.h"

namespace kalvune::globals {
namespace {

// The leading number of a text, as the runtime's locale-independent Val reads it: an optional
// sign, digits with an optional "." fraction and an optional exponent; 0 when the text does not
// begin with a number.
double LeadingNumber(TextView text) {
  // Collects only the accepted characters, narrowed to char, so strtod sees nothing of the text
  // past the number.
  std::string ascii;
  std::size_t i = 0;
  // Advances the shared index past a run of decimal digits, copies them and returns how many it
  // took, so the caller can tell whether the mantissa had any digit at all.
  const auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ascii += char(text[i++]);
    return i - start;
  };
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ascii += char(text[i++]);
  // Digits before and after the point both count toward the mantissa: ".5" has one digit and reads
  // 0.5, while "." or "-" alone have none.
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == u'.') {
    ascii += '.';
    ++i;
    mantissa += digits();
  }
  // With no mantissa digit the text does not begin with a number, so "abc" or "+x" give 0 without
  // calling strtod.
  if (mantissa == 0) return 0;
  // D is taken as an exponent letter like E and always written as "e", which strtod understands:
  // "1.5D2" reads 150.
  if (i < text.size() &&
      (text[i] == u'E' || text[i] == u'e' || text[i] == u'D' || text[i] == u'd')) {
    std::string exponent = "e";
    // A separate index scans ahead, so an exponent letter without digits is dropped. For example,
    // "12E" and "12E+" both read 12, because the exponent is appended only when a digit followed.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) exponent += char(text[j++]);
    const std::size_t first_digit = j;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') exponent += char(text[j++]);
    if (j > first_digit) ascii += exponent;
  }
  // Example: "-1.25E+2xyz" assembles "-1.25e+2" and gives -125.
  return std::strtod(ascii.c_str(), nullptr);
}

// Builds a command on the data source's connection with its type set to stored procedure, so the
// text is sent as the name of the procedure to call; callers append parameters before Execute.
Ref<ado::Command> StoredProcedure(const Ref<CDataSource>& source, Text name) {
  Ref<ado::Command> command = New<ado::Command>();
  command->set_active_connection(source->Connection());
  command->set_command_type(ado::adCmdStoredProc);
  command->set_command_text(std::move(name));
  return command;
}

}  // namespace

// eof right after Execute is false exactly when some row matched. A negative id keeps its sign in
// the statement, so -1 gives "FGroupID=-1".
bool AcctGroupExists(const Ref<CDataSource>& source, std::int32_t group_id) {
  const Ref<ado::Connection> connection = source->Connection();
  const Ref<ado::Recordset> rows = connection->Execute(
      u"Select FGroupID From t_AcctGroup Where FGroupID=" + DecimalText(group_id), nullptr,
      ado::adOptionUnspecified);
  return !rows->eof();
}

bool AccountHasDetail(const Ref<CDataSource>& source, std::int32_t account_id) {
  const Text statement =
      Text(u"SELECT Fdetail from t_Account ") + u"Where  FAccountID = " + DecimalText(account_id);
  const Ref<ado::Recordset> rows = New<ado::Recordset>();
  rows->set_cursor_location(ado::adUseClient);
  rows->Open(statement, Variant(source->Connection()), ado::adOpenUnspecified,
             ado::adLockUnspecified, ado::adCmdUnspecified);
  // Reads FDetail from the current, first row; an account with no row leaves no current row, so
  // this read raises before Close is reached.
  const bool detail = ToBool(rows->Fields()->Item(TextView(u"FDetail"))->Value());
  rows->Close();
  return detail;
}

std::int32_t PeriodFromDate(const Ref<CDataSource>& source, Date date, std::int32_t& first_output) {
  const Ref<ado::Command> command = StoredProcedure(source, u"sp_PeriodFromDate");
  const Ref<ado::Parameters> parameters = command->Parameters();
  // The parameters have no names and are bound by position, so they must be appended in the
  // procedure's order: the date input, then the two integer outputs.
  parameters->Append(
      command->CreateParameter({}, ado::adDBTimeStamp, ado::adParamInput, 0, Variant(date)));
  parameters->Append(command->CreateParameter({}, ado::adInteger, ado::adParamOutput, 0));
  parameters->Append(command->CreateParameter({}, ado::adInteger, ado::adParamOutput, 0));
  command->Execute(nullptr, ado::adOptionUnspecified);
  // The parameter index starts at 0, which is the date input, so 1 and 2 are the first and second
  // outputs.
  first_output = ToInt32(parameters->Item(Variant(std::int32_t{1}))->Value());
  return ToInt32(parameters->Item(Variant(std::int32_t{2}))->Value());
}

std::int32_t NextInterID(const Ref<CDataSource>& source, TextView table_name) {
  // Runs the first lambda; when it fails, the second lambda's -1 is returned instead.
  return WithErrorHandler(
      [&] {
        const Ref<ado::Command> command = StoredProcedure(source, u"GetICMaxNum");
        const Ref<ado::Parameters> parameters = command->Parameters();
        // The table name is sent as a wide-character input declared with size 50.
        parameters->Append(command->CreateParameter(u"@TableName", ado::adVarWChar,
                                                    ado::adParamInput, 50, Variant(table_name)));
        parameters->Append(
            command->CreateParameter(u"@FInterID", ado::adInteger, ado::adParamOutput, 0));
        command->Execute(nullptr, ado::adOptionUnspecified);
        // The output is read as text, trimmed and read through LeadingNumber, so " 42 " gives 42.
        // The double then goes to Int32 through a Variant. A NULL output makes this chain fail,
        // which the tests show ends as -1.
        const Text output = ToText(parameters->Item(Variant(std::int32_t{1}))->Value());
        return ToInt32(Variant(LeadingNumber(TrimSpaces(output))));
      },
      [] { return std::int32_t{-1}; });
}

}  // namespace kalvune::globals
