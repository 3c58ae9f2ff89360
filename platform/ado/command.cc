/*
 * Implements the Command object, which keeps a statement's text, type, timeout and parameters and
 * runs them on its active connection. Execute turns each parameter into a BoundParameter and sends
 * them to Connection::Run with the text and timeout. It then copies each bound entry's value into
 * every parameter that is not input-only, and wraps the result as a Recordset on the same
 * connection. Invoke exposes these members to scripts through a member table.
 */
#include "platform/ado/command.h"

#include <algorithm>
#include <limits>

#include "platform/ado/ado_error.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

// The collection is made with the command, so parameters can be created and appended before any
// connection is set.
Command::Command() : parameters_(New<ado::Parameters>()) {}

// Only text and stored-procedure types are kept. Unspecified (-1) and unknown (8) become text. Any
// other value, such as adCmdTable (2), raises kBadArgument and leaves the type unchanged.
void Command::set_command_type(CommandTypeEnum type) {
  switch (type) {
    case adCmdText:
    case adCmdStoredProc:
      command_type_ = type;
      return;
    case adCmdUnspecified:
    case adCmdUnknown:
      command_type_ = adCmdText;
      return;
    default:
      RaiseAdoError(error::kBadArgument, u"Command");
  }
}

Ref<Parameter> Command::CreateParameter(Text name, DataTypeEnum type,
                                        ParameterDirectionEnum direction, std::int32_t size,
                                        Variant value) {
  return New<Parameter>(std::move(name), type, direction, size, std::move(value));
}

// A missing or closed connection raises kNoActiveConnection before any parameter is read.
Ref<Recordset> Command::Execute(std::int32_t* records_affected, std::int32_t /*options*/) {
  if (!connection_ || connection_->State() != adStateOpen) {
    RaiseAdoError(error::kNoActiveConnection, u"Command");
  }
  const std::vector<Ref<Parameter>>& items = parameters_->items();
  std::vector<BoundParameter> bound;
  bound.reserve(items.size());
  for (const Ref<Parameter>& parameter : items) {
    // Output-only parameters are bound with an empty value, whatever they hold. Every other
    // direction sends its current value.
    bound.push_back(
        BoundParameter{parameter->Type(), parameter->Direction(), parameter->Size(),
                       parameter->Direction() == adParamOutput ? Variant() : parameter->Value()});
  }
  StatementRequest request{command_text_, command_type_, bound, command_timeout_};
  StatementResult result = connection_->Run(request);
  // Parameters and bound entries are matched by position. Every direction but input, return values
  // included, takes its entry's value.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i]->Direction() != adParamInput) items[i]->set_value(bound[i].value);
  }
  // The 64-bit count is clamped to INT32_MAX: 3000000000 rows report 2147483647, while -1 passes
  // through unchanged.
  if (records_affected) {
    *records_affected = static_cast<std::int32_t>(
        std::min<std::int64_t>(result.rows_affected, std::numeric_limits<std::int32_t>::max()));
  }
  return Recordset::FromResult(connection_, std::move(result), connection_->CursorLocation());
}

Variant Command::Invoke(TextView member, CallKind kind, Arguments args) {
  // The table is a function-local static, built once on the first Invoke and shared by every
  // Command.
  static const MemberTable<Command> kMembers = [] {
    MemberTable<Command> table;
    table
        .Property(u"ActiveConnection", 0,
                  [](Command& self, CallKind kind, Arguments args) {
                    if (kind == CallKind::kPropertyGet) return Variant(self.ActiveConnection());
                    self.set_active_connection(ToObjectOf<Connection>(args.back()));
                    return Variant();
                  })
        .Property(u"CommandType", 0,
                  [](Command& self, CallKind kind, Arguments args) {
                    if (kind == CallKind::kPropertyGet) {
                      return Variant(static_cast<std::int32_t>(self.CommandType()));
                    }
                    self.set_command_type(static_cast<CommandTypeEnum>(ToInt32(args.back())));
                    return Variant();
                  })
        .Property(u"CommandText", 0,
                  [](Command& self, CallKind kind, Arguments args) {
                    if (kind == CallKind::kPropertyGet) return Variant(self.CommandText());
                    self.set_command_text(ToText(args.back()));
                    return Variant();
                  })
        .Property(u"CommandTimeout", 0,
                  [](Command& self, CallKind kind, Arguments args) {
                    if (kind == CallKind::kPropertyGet) return Variant(self.CommandTimeout());
                    self.set_command_timeout(ToInt32(args.back()));
                    return Variant();
                  })
        .Property(u"Parameters", 0,
                  [](Command& self, CallKind, Arguments) { return Variant(self.Parameters()); })
        .Method(u"CreateParameter", -1,
                [](Command& self, CallKind, Arguments args) {
                  // Takes zero to five positional arguments. A missing or Empty one gets the C++
                  // default: no name, adEmpty, input, size 0, empty value.
                  if (args.size() > 5) RaiseWrongArgumentCount();
                  // For CreateParameter("@id", , 2), slot 1 is Empty and gives adEmpty (0), and
                  // slot 2 gives adParamOutput.
                  const auto number = [&](std::size_t i, std::int32_t fallback) {
                    return i < args.size() && !args[i].IsEmpty() ? ToInt32(args[i]) : fallback;
                  };
                  return Variant(self.CreateParameter(
                      !args.empty() && !args[0].IsEmpty() ? ToText(args[0]) : Text(),
                      static_cast<DataTypeEnum>(number(1, adEmpty)),
                      static_cast<ParameterDirectionEnum>(number(2, adParamInput)), number(3, 0),
                      args.size() > 4 ? args[4] : Variant()));
                })
        .Method(u"Execute", -1, [](Command& self, CallKind, Arguments args) {
          // Only the first argument is used, as a by-reference slot that receives the affected
          // count. The second and third are not read.
          if (args.size() > 3) RaiseWrongArgumentCount();
          std::int32_t affected = -1;
          Ref<Recordset> rows = self.Execute(&affected);
          if (!args.empty()) args[0] = Variant(affected);
          return Variant(rows);
        });
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

}  // namespace kalvune::ado
