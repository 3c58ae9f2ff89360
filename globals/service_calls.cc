#include "globals/service_calls.h"

#include <vector>

#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/complus/error_handler.h"
#include "platform/complus/object_context.h"

namespace kalvune::globals {
namespace {

// The number, source and description of an error, as handed to the log manager's logger: read
// through late binding as Number, Source and Description.
class ErrorRecord : public Object {
 public:
  ErrorRecord(std::int32_t number, Text source, Text description)
      : number_(number), source_(std::move(source)), description_(std::move(description)) {}

  // Read-only: the members are methods without arguments, which late binding also reads as
  // properties and refuses to write.
  Variant Invoke(TextView member, CallKind kind, Arguments args) override {
    static const MemberTable<ErrorRecord> members =
        MemberTable<ErrorRecord>()
            .Method(u"Number", 0,
                    [](ErrorRecord& self, CallKind, Arguments) { return Variant(self.number_); })
            .Method(u"Source", 0,
                    [](ErrorRecord& self, CallKind, Arguments) { return Variant(self.source_); })
            .Method(u"Description", 0, [](ErrorRecord& self, CallKind, Arguments) {
              return Variant(self.description_);
            });
    return members.Invoke(*this, member, kind, args);
  }
  Text TypeName() const override { return u"ErrObject"; }

 private:
  std::int32_t number_;
  Text source_;
  Text description_;
};

void PutBack(std::int32_t number, const Text& source, const Text& description) {
  Err().set_number(number);
  Err().set_source(source);
  Err().set_description(description);
}

// Asks the security service one question about the request's user.
Variant AskSecurityService(const Ref<CDataSource>& source, TextView question) {
  Ref<Object> security = complus::GetObjectContext()->CreateInstance(u"Oskrun.SecurityInfo");
  const Text props = source->ParseObject()->PropsString();
  return CallMember(security, question, {Variant(props)});
}

}  // namespace

void LogErrorText(TextView text) {
  const std::int32_t number = Err().number();
  const Text source = Err().source();
  const Text description = Err().description();
  Ref<Object> manager;
  try {
    manager = com::CreateObject(u"Lumvar.LogManager");
    PutBack(number, source, description);
    Ref<Object> logger = ToObject(CallMember(manager, u"GetLogger"));
    std::vector<Variant> args{Variant(New<ErrorRecord>(number, source, description)),
                              Variant(Text(text))};
    CallMember(logger, u"LogError", args);
  } catch (...) {
    // Logging is best effort: the caller's error matters more than a lost log line.
  }
  PutBack(number, source, description);
  manager.reset();
}

bool WriteServerLog(const Ref<CDataSource>& source, TextView text, std::int32_t number,
                    const std::optional<Text>& extra) {
  return WithErrorHandler(
      [&] {
        Ref<Object> server = complus::GetObjectContext()->CreateInstance(u"Oskrun.LogServer");
        std::vector<Variant> args{Variant(source->ParseObject()->PropsString()),
                                  Variant(Text(text)), Variant(number)};
        if (extra) args.emplace_back(*extra);
        return ToBool(CallMember(server, u"WriteLog", args));
      },
      [] { return false; });
}

std::int32_t QueryCurrentUserID(const Ref<CDataSource>& source) {
  return ToInt32(AskSecurityService(source, u"GetCurrentUserID"));
}

std::int32_t QueryIsAdministrator(const Ref<CDataSource>& source) {
  return ToInt32(AskSecurityService(source, u"IsAdministrator"));
}

}  // namespace kalvune::globals
