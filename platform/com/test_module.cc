// A module with one class, "KalvuneTest.Greeter", for the tests of module registration and
// loading, declared once (class_declaration.h) and registered with its type library
// "KalvuneTest". Greet(name) answers "Hello, " & name; TypeOf(value), whose parameter is declared
// a 32-bit integer, answers the variant type number of the argument as it arrived.
#include <cstdint>

#include "platform/automation/dispatch.h"
#include "platform/com/module_server.h"

namespace {

using kalvune::Arguments;
using kalvune::CallKind;
using kalvune::Text;
using kalvune::TextView;
using kalvune::Variant;
using kalvune::VarType;
namespace com = kalvune::com;

com::ObjectCounter objects;

class Greeter : public kalvune::Object {
 public:
  static const com::ClassDeclaration<Greeter>& Declaration() {
    static const auto declaration =
        com::ClassDeclaration<Greeter>(u"Greeter", u"_Greeter", u"KalvuneTest.Greeter",
                                       u"{6F1D2C3B-8A4E-4B7D-9C21-3E5F7A9B0D12}")
            .Method(u"Greet", {{u"name", VarType::kText}}, VarType::kText,
                    [](Greeter&, CallKind, Arguments args) {
                      return Variant(u"Hello, " + kalvune::ToText(args[0]));
                    })
            .Method(u"TypeOf", {{u"value", VarType::kInt32}}, VarType::kInt32,
                    [](Greeter&, CallKind, Arguments args) {
                      return Variant(static_cast<std::int32_t>(args[0].type()));
                    });
    return declaration;
  }

  Variant Invoke(TextView member, CallKind kind, Arguments args) override {
    return Declaration().Invoke(*this, member, kind, args);
  }
  Text TypeName() const override { return u"Greeter"; }

 private:
  com::ObjectCounter::Token live_{objects};
};

const com::TypeLibrary library =
    com::MakeTypeLibrary(u"KalvuneTest", 1, 0, {&Greeter::Declaration()});
com::ModuleServer server(library, {&Greeter::Declaration()}, objects);

}  // namespace

KALVUNE_MODULE_ENTRY_POINTS(server)
