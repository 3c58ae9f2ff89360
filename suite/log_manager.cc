/*
 * Implements the late-bound log manager. GetLogger creates a new Logger, and LogError reads the
 * error object's members through late binding, masks each text with LogText, and passes one record
 * to AppendLogRecord under the manager's prog id.
 */
#include "suite/log_manager.h"

#include <nlohmann/json.hpp>

#include "platform/com/class_registry.h"
#include "suite/log_file.h"

namespace kalvune::suite {

constexpr char16_t kLogManagerProgId[] = u"Lumvar.LogManager";

Variant LogManager::Invoke(TextView member, CallKind kind, Arguments args) {
  // The member table is built once, on the first call, and shared by every instance. GetLogger
  // takes no arguments.
  static const MemberTable<LogManager> members = MemberTable<LogManager>().Method(
      u"GetLogger", 0, [](LogManager&, CallKind, Arguments) { return Variant(New<Logger>()); });
  return members.Invoke(*this, member, kind, args);
}

bool Logger::LogError(const Ref<Object>& error, TextView text) {
  // All members are read before AppendLogRecord runs, so an error raised by any read leaves the
  // log untouched.
  nlohmann::json record;
  record["event"] = "error";
  record["number"] = ToInt32(GetMember(error, u"Number"));
  record["source"] = LogText(ToText(GetMember(error, u"Source")));
  record["description"] = LogText(ToText(GetMember(error, u"Description")));
  record["text"] = LogText(text);
  return AppendLogRecord(kLogManagerProgId, std::move(record));
}

Variant Logger::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<Logger> members =
      MemberTable<Logger>().Method(u"LogError", 2, [](Logger& self, CallKind, Arguments args) {
        // The first argument is converted to an object before LogError is entered.
        return Variant(self.LogError(ToObject(args[0]), ToText(args[1])));
      });
  return members.Invoke(*this, member, kind, args);
}

// Must run before CreateObject can find the prog id; the tests call it before each creation.
void RegisterLogManager() {
  com::RegisterBuiltInClass<LogManager>(kLogManagerProgId,
                                        u"{6D2C41A0-3B7E-4F55-9E1A-52C0B7A4D101}");
}

}  // namespace kalvune::suite
