/*
 * Implements the rights check. HaveVoke takes the user id and the connect string from the property
 * string, opens a connection, and runs one parameterized query on t_UserAccess for that user,
 * object type and object id. It answers true as soon as one returned mask holds every bit of the
 * requested right. A missing or non-integral user id, or a blank connect string, answers false
 * before any connection is opened.
 */
#include "suite/report_rights.h"

#include <cmath>
#include <limits>
#include <optional>

#include "platform/ado/command.h"
#include "platform/automation/property_string.h"
#include "platform/com/class_registry.h"

namespace kalvune::suite {

namespace {

// The user id of the property string, when it is a whole number in range.
std::optional<std::int32_t> UserOf(TextView props) {
  double number = 0;
  // 1.5 fails the trunc comparison and 3000000000 fails the range check, so neither becomes a
  // user.
  if (!ParseNumber(PropertyOf(props, u"UserID"), number) || std::trunc(number) != number ||
      number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(number);
}

// Each parameter is a 4-byte input integer, and the order of the Append calls must match the order
// of the ? marks in the query.
void AppendInteger(const Ref<ado::Command>& command, Text name, std::int32_t value) {
  command->Parameters()->Append(command->CreateParameter(std::move(name), ado::adInteger,
                                                         ado::adParamInput, 4, Variant(value)));
}

}  // namespace

bool ReportRights::HaveVoke(TextView props, std::int32_t object_type, std::int32_t object_id,
                            std::int32_t right) {
  const std::optional<std::int32_t> user = UserOf(props);
  const Text connect_string = PropertyOf(props, u"ConnectString");
  // Returning here means no connection is opened and no statement reaches the database.
  if (!user || IsBlank(connect_string)) return false;

  Ref<ado::Connection> connection = New<ado::Connection>();
  connection->Open(connect_string);
  connection->set_cursor_location(ado::adUseClient);
  Ref<ado::Command> command = New<ado::Command>();
  command->set_active_connection(connection);
  command->set_command_text(
      u"Select FAccessMask from t_UserAccess where FUserID=? and FObjectType=? and FObjectID=?");
  AppendInteger(command, u"FUserID", *user);
  AppendInteger(command, u"FObjectType", object_type);
  AppendInteger(command, u"FObjectID", object_id);
  const Ref<ado::Recordset> rows = command->Execute();
  // Several rows may match, and any one whose mask covers the right is enough. Example: right 8192
  // and mask 12288 give 12288 & 8192 = 8192, which grants; mask 4096 gives 0, which does not.
  for (; !rows->eof(); rows->MoveNext()) {
    const std::int32_t mask = ToInt32(rows->Fields()->Item(std::int32_t{0})->Value());
    if ((mask & right) == right) return true;
  }
  return false;
}

Variant ReportRights::Invoke(TextView member, CallKind kind, Arguments args) {
  // Built once, on the first call. HaveVoke takes exactly four arguments, each converted before
  // the call.
  static const MemberTable<ReportRights> members = [] {
    MemberTable<ReportRights> t;
    t.Method(u"HaveVoke", 4, [](ReportRights& self, CallKind, Arguments args) {
      return Variant(
          self.HaveVoke(ToText(args[0]), ToInt32(args[1]), ToInt32(args[2]), ToInt32(args[3])));
    });
    return t;
  }();
  return members.Invoke(*this, member, kind, args);
}

void RegisterReportRights() {
  com::RegisterBuiltInClass<ReportRights>(u"Pelmar.PelmarInfo",
                                          u"{D41F205D-23E1-44F7-81C5-FF5EC1810E31}");
}

}  // namespace kalvune::suite
