// The type library: a module's description of its classes and interfaces, as plain data that a
// host reads to convert arguments to their declared types and to list what a module offers.
//
// Every member of an interface returns a failure code and takes its arguments by value; the
// description keeps only what a late-bound caller needs: the names, the order of the table of
// methods, the argument types and the result type.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/automation/text.h"
#include "platform/automation/variant.h"

namespace kalvune::com {

enum class MemberKind {
  kMethod,
  kPropertyGet,
  kPropertyPut,
};

// What a parameter stands for, beyond its type: a host finds the arguments it must check by
// their role, never by their names.
enum class ParameterRole {
  kValue,
  // The connection-property string that names the database, the DBMS, the user and the language
  // of a call (see context/parse.h).
  kPropertyString,
};

struct Parameter {
  Text name;
  VarType type = VarType::kVariant;
  ParameterRole role = ParameterRole::kValue;
};

// One entry of an interface's table of methods. A property read takes its index arguments (none
// for a plain property) and has the property's type as result; a property write takes the new
// value as its only (or last) parameter and has no result.
struct Member {
  Text name;
  MemberKind kind = MemberKind::kMethod;
  std::vector<Parameter> params;
  VarType result = VarType::kEmpty;  // kEmpty: no result
};

struct Interface {
  Text name;
  std::vector<Member> members;  // in the order of the table of methods

  // The first member named `name`, compared without regard to case, of the given kind when one
  // is given (a property's read comes before its write); none when absent.
  const Member* FindMember(TextView name, std::optional<MemberKind> kind = std::nullopt) const;
};

struct CoClass {
  Text name;
  Text prog_id;  // empty when callers cannot create the class
  Text default_interface;
  bool creatable = false;
};

struct TypeLibrary {
  Text name;
  std::uint16_t major = 1;
  std::uint16_t minor = 0;
  std::vector<Interface> interfaces;
  std::vector<CoClass> classes;

  // Look-ups by name compare without regard to case; each yields none when absent.
  const Interface* FindInterface(TextView interface_name) const;
  const CoClass* FindClass(TextView class_name) const;
  const CoClass* FindClassByProgId(TextView prog_id) const;
  // The default interface of the creatable class registered under prog_id.
  const Interface* InterfaceOfProgId(TextView prog_id) const;
};

}  // namespace kalvune::com
