// Command: a statement or stored procedure with parameters, as ADO's Command object.
//
//   Ref<ado::Command> command = New<ado::Command>();
//   command->set_active_connection(connection);
//   command->set_command_type(ado::adCmdStoredProc);
//   command->set_command_text(u"GetICMaxNum");
//   command->Parameters()->Append(command->CreateParameter(
//       u"@TableName", ado::adVarWChar, ado::adParamInput, 50, Variant(u"t_Item")));
//   command->Parameters()->Append(
//       command->CreateParameter(u"@FInterID", ado::adInteger, ado::adParamOutput, 0));
//   command->Execute();
//   Variant next = command->Parameters()->Item(1)->Value();
//
// A stored procedure is called over ODBC as {call name(?, ...)}, its parameters bound by
// position, input and output. The SQLite provider has no stored procedures and says so.
#pragma once

#include <cstdint>

#include "platform/ado/connection.h"
#include "platform/ado/constants.h"
#include "platform/ado/parameter.h"
#include "platform/ado/recordset.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace kalvune::ado {

class Command : public Object {
 public:
  Command();

  const Ref<Connection>& ActiveConnection() const { return connection_; }
  void set_active_connection(Ref<Connection> connection) { connection_ = std::move(connection); }

  CommandTypeEnum CommandType() const { return command_type_; }
  void set_command_type(CommandTypeEnum type);
  const Text& CommandText() const { return command_text_; }
  void set_command_text(Text text) { command_text_ = std::move(text); }
  // Seconds the command may run; 0: no limit.
  std::int32_t CommandTimeout() const { return command_timeout_; }
  void set_command_timeout(std::int32_t seconds) { command_timeout_ = seconds; }

  Ref<Parameter> CreateParameter(Text name = {}, DataTypeEnum type = adEmpty,
                                 ParameterDirectionEnum direction = adParamInput,
                                 std::int32_t size = 0, Variant value = {});
  Ref<ado::Parameters> Parameters() const { return parameters_; }

  // Runs the command on its active connection (error::kNoActiveConnection without one) and
  // writes output values back into the parameters. Returns the rows as for
  // Connection::Execute. `options` is accepted for its ADO meaning only.
  Ref<Recordset> Execute(std::int32_t* records_affected = nullptr,
                         std::int32_t options = adOptionUnspecified);

  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Command"; }

 private:
  Ref<Connection> connection_;
  CommandTypeEnum command_type_ = adCmdText;
  Text command_text_;
  std::int32_t command_timeout_ = 30;
  Ref<ado::Parameters> parameters_;
};

}  // namespace kalvune::ado
