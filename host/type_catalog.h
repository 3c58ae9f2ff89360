// The methods that the host can call, as the type libraries it knows describe them.
//
// The host calls only the creatable classes of its type libraries: a ProgID that no library
// describes is unknown to it even when the class registry could create it, so that nothing but
// the published methods of a component is reachable from the command line or over HTTP.
#pragma once

#include <vector>

#include "platform/automation/variant.h"
#include "platform/com/type_library.h"

namespace kalvune::host {

struct ParameterInfo {
  Text name;
  VarType type = VarType::kVariant;
  com::ParameterRole role = com::ParameterRole::kValue;

  // True for the connection-property string that every call of the component carries, as the
  // type library marks it (its role, never its name).
  bool is_property_string() const { return role == com::ParameterRole::kPropertyString; }
};

// One method of a creatable class, with what the host needs to call it late-bound.
struct MethodSignature {
  Text prog_id;  // as the library spells it
  Text name;     // as the library spells it
  std::vector<ParameterInfo> params;
  VarType result = VarType::kVariant;
};

class TypeCatalog {
 public:
  // The libraries must outlive the catalogue.
  explicit TypeCatalog(std::vector<const com::TypeLibrary*> libraries);

  // The method `member` of the class registered under `prog_id`, both found without regard to
  // case. Raises 429 when no library describes a creatable class with that ProgID and 438 when
  // its default interface has no such method.
  MethodSignature FindMethod(TextView prog_id, TextView member) const;

  // The readable properties of the class named `class_name`, in the order of its interface;
  // empty when no library describes the class.
  std::vector<Text> PropertiesOf(TextView class_name) const;

  const std::vector<const com::TypeLibrary*>& libraries() const { return libraries_; }

 private:
  std::vector<const com::TypeLibrary*> libraries_;
};

}  // namespace kalvune::host
