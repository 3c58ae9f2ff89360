/*
 * Implements the security service: it reads the user ID from a property string and answers whether
 * that user is an administrator from the t_User row in the database the string names. Both methods
 * get the property string as their only input. IsAdministrator calls GetCurrentUserID first, so a
 * bad or missing ID raises before any connection opens. Invoke routes late-bound calls to the two
 * methods.
 */
#include "suite/security_info.h"

#include "platform/ado/command.h"
#include "platform/automation/error.h"
#include "platform/automation/property_string.h"
#include "platform/com/class_registry.h"

namespace kalvune::suite {

constexpr char16_t kSecurityInfoProgId[] = u"Oskrun.SecurityInfo";

namespace {

// The property's value; raises 5 when the string does not hold it.
Text RequiredProperty(TextView props, TextView key) {
  // An empty value is refused just like an absent one.
  Text value = PropertyOf(props, key);
  if (value.empty()) {
    Raise(error::kInvalidArgument, kSecurityInfoProgId,
          u"The property string has no " + Text(key) + u".");
  }
  return value;
}

}  // namespace

std::int32_t SecurityInfo::GetCurrentUserID(TextView props) {
  return ToInt32(Variant(RequiredProperty(props, u"UserID")));
}

bool SecurityInfo::IsAdministrator(TextView props) {
  // A UserID that is no 32-bit number raises here, before the database is reached.
  const std::int32_t user_id = GetCurrentUserID(props);
  const Ref<ado::Connection> connection = New<ado::Connection>();
  connection->Open(RequiredProperty(props, u"ConnectString"));
  connection->set_cursor_location(ado::adUseClient);

  const Ref<ado::Command> command = New<ado::Command>();
  command->set_active_connection(connection);
  command->set_command_type(ado::adCmdText);
  // The user ID is bound as an integer parameter and never becomes part of the SQL text.
  command->set_command_text(u"Select FAdministrator From t_User Where FUserID = ?");
  command->Parameters()->Append(
      command->CreateParameter(u"UserID", ado::adInteger, ado::adParamInput, 0, user_id));
  const Ref<ado::Recordset> rows = command->Execute();
  // No row gives false; otherwise the first column's truth decides, so a flag of -1 also counts.
  return !rows->eof() && IsTrue(rows->Fields()->Item(std::int32_t{0})->Value());
}

Variant SecurityInfo::Invoke(TextView member, CallKind kind, Arguments args) {
  // The table is built once, on the first Invoke; each method takes exactly one argument, the
  // property string.
  static const MemberTable<SecurityInfo> members =
      MemberTable<SecurityInfo>()
          .Method(u"GetCurrentUserID", 1,
                  [](SecurityInfo& self, CallKind, Arguments args) {
                    return Variant(self.GetCurrentUserID(ToText(args[0])));
                  })
          .Method(u"IsAdministrator", 1, [](SecurityInfo& self, CallKind, Arguments args) {
            return Variant(self.IsAdministrator(ToText(args[0])));
          });
  return members.Invoke(*this, member, kind, args);
}

void RegisterSecurityInfo() {
  com::RegisterBuiltInClass<SecurityInfo>(kSecurityInfoProgId,
                                          u"{6D2C41A0-3B7E-4F55-9E1A-52C0B7A4D103}");
}

}  // namespace kalvune::suite
