/*
 * Builds, from a list of class declarations, a type library that pairs each class's interface and
 * coclass in list order, and registers in process each class that has a ProgID. Each registered
 * factory holds the declaration pointer, so every declaration must live as long as its
 * registration.
 */
#include "platform/com/class_declaration.h"

#include "platform/com/class_registry.h"

namespace kalvune::com {

TypeLibrary MakeTypeLibrary(Text name, std::uint16_t major, std::uint16_t minor,
                            const std::vector<const ClassDescription*>& classes) {
  TypeLibrary library;
  library.name = std::move(name);
  library.major = major;
  library.minor = minor;
  for (const ClassDescription* description : classes) {
    library.interfaces.push_back(description->interface());
    library.classes.push_back(description->coclass());
  }
  return library;
}

void RegisterBuiltInClasses(const std::vector<const ClassDescription*>& classes) {
  for (const ClassDescription* description : classes) {
    if (!description->creatable()) continue;
    ClassRegistry::Instance().Register(
        ClassInfo{description->prog_id(), description->class_id(), u"Apartment", {}},
        MakeClassFactory([description] { return description->Create(); }));
  }
}

}  // namespace kalvune::com
