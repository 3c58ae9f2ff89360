/*
 * Implements the late-bound log service. Invoke accepts three or four arguments and converts them,
 * and WriteLog builds one masked record that AppendLogRecord appends under the service's prog id.
 */
#include "suite/log_server.h"

#include <nlohmann/json.hpp>

#include "platform/automation/property_string.h"
#include "platform/com/class_registry.h"
#include "suite/log_file.h"

namespace kalvune::suite {

constexpr char16_t kLogServerProgId[] = u"Oskrun.LogServer";

bool LogServer::WriteLog(TextView props, TextView text, std::int32_t number,
                         const std::optional<Text>& extra) {
  nlohmann::json record;
  record["event"] = "record";
  // The user is read from the raw property string before masking; then it and the whole string
  // each pass through LogText.
  record["user"] = LogText(PropertyOf(props, u"UserID"));
  record["props"] = LogText(props);
  record["text"] = LogText(text);
  record["number"] = number;
  // The key appears whenever a fourth argument was given, even an empty one, because only the
  // presence of the optional is tested, not its content.
  if (extra) record["extra"] = LogText(*extra);
  return AppendLogRecord(kLogServerProgId, std::move(record));
}

Variant LogServer::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<LogServer> members = MemberTable<LogServer>().Method(
      u"WriteLog", -1, [](LogServer& self, CallKind, Arguments args) {
        if (args.size() != 3 && args.size() != 4) RaiseWrongArgumentCount();
        std::optional<Text> extra;
        if (args.size() == 4) extra = ToText(args[3]);
        return Variant(self.WriteLog(ToText(args[0]), ToText(args[1]), ToInt32(args[2]), extra));
      });
  return members.Invoke(*this, member, kind, args);
}

void RegisterLogServer() {
  com::RegisterBuiltInClass<LogServer>(kLogServerProgId, u"{6D2C41A0-3B7E-4F55-9E1A-52C0B7A4D102}");
}

}  // namespace kalvune::suite
