// A module with one class, "KalvuneTest.Greeter", for the tests of module registration and
// loading. Greet(name) answers "Hello, " & name.
#include <cstdint>

#include "platform/automation/dispatch.h"
#include "platform/com/module_server.h"

namespace {

using kalvune::Arguments;
using kalvune::CallKind;
using kalvune::Text;
using kalvune::TextView;
using kalvune::Variant;

class Greeter : public kalvune::Object {
 public:
  Variant Invoke(TextView member, CallKind kind, Arguments args) override {
    static const kalvune::MemberTable<Greeter> members = [] {
      kalvune::MemberTable<Greeter> table;
      table.Method(u"Greet", 1, [](Greeter&, CallKind, Arguments args) {
        return Variant(u"Hello, " + kalvune::ToText(args[0]));
      });
      return table;
    }();
    return members.Invoke(*this, member, kind, args);
  }
  Text TypeName() const override { return u"Greeter"; }
};

kalvune::com::ModuleServer server({
    {u"KalvuneTest.Greeter", u"{6F1D2C3B-8A4E-4B7D-9C21-3E5F7A9B0D12}",
     &kalvune::com::ModuleServer::Create<Greeter>},
});

}  // namespace

KALVUNE_MODULE_ENTRY_POINTS(server)
