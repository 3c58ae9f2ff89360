/*
 * Looks up callable methods and readable properties across the host's type libraries, held as
 * pointers that the catalogue does not own.
 */
#include "host/type_catalog.h"

#include "host/host_errors.h"
#include "platform/automation/error.h"

namespace kalvune::host {

TypeCatalog::TypeCatalog(std::vector<const com::TypeLibrary*> libraries)
    : libraries_(std::move(libraries)) {}

MethodSignature TypeCatalog::FindMethod(TextView prog_id, TextView member) const {
  for (const com::TypeLibrary* library : libraries_) {
    const com::CoClass* coclass = library->FindClassByProgId(prog_id);
    // A library that lacks the ProgID, or marks its class as not creatable, passes the search on
    // to the next library.
    if (coclass == nullptr || !coclass->creatable) continue;
    const com::Interface* interface = library->InterfaceOfProgId(prog_id);
    const com::Member* method =
        interface != nullptr ? interface->FindMember(member, com::MemberKind::kMethod) : nullptr;
    // The first library with a creatable class decides: a missing method raises here without
    // trying later libraries.
    if (method == nullptr) {
      Raise(error::kNoSuchMember, kHostErrorSource,
            coclass->prog_id + u" has no method " + Text(member));
    }
    MethodSignature signature{coclass->prog_id, method->name, {}, method->result};
    for (const com::Parameter& param : method->params) {
      signature.params.push_back({param.name, param.type, param.role});
    }
    return signature;
  }
  Raise(error::kCannotCreateObject, kHostErrorSource,
        u"This host serves no class with the ProgID " + Text(prog_id));
}

std::vector<Text> TypeCatalog::PropertiesOf(TextView class_name) const {
  std::vector<Text> properties;
  for (const com::TypeLibrary* library : libraries_) {
    const com::CoClass* coclass = library->FindClass(class_name);
    if (coclass == nullptr) continue;
    const com::Interface* interface = library->FindInterface(coclass->default_interface);
    if (interface == nullptr) continue;
    for (const com::Member& member : interface->members) {
      // Only property gets with no parameters count, so indexed properties are left out.
      if (member.kind == com::MemberKind::kPropertyGet && member.params.empty()) {
        properties.push_back(member.name);
      }
    }
    // Stops at the first library that has both the class and its default interface.
    break;
  }
  return properties;
}

}  // namespace kalvune::host
