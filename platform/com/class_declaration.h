// The one declaration of a public class: its names, whether callers may create it, and its
// members with their typed parameters. The type library's interface and class, the late-bound
// member table, the module's class table and the in-process registration are all derived from
// it, so that they cannot disagree.
//
//   const com::ClassDeclaration<Greeter>& Greeter::Declaration() {
//     static const auto declaration =
//         com::ClassDeclaration<Greeter>(u"Greeter", u"_Greeter", u"Test.Greeter", u"{...}")
//             .Method(u"Greet", {{u"name", VarType::kText}}, VarType::kText,
//                     [](Greeter& self, CallKind, Arguments args) { ... });
//     return declaration;
//   }
#pragma once

#include <functional>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/com/type_library.h"

namespace kalvune::com {

// What the derivations need of a declaration, whatever its class.
class ClassDescription {
 public:
  virtual ~ClassDescription() = default;

  const Interface& interface() const { return interface_; }
  // The type library's entry: creatable when the class has a ProgID.
  CoClass coclass() const { return CoClass{name_, prog_id_, interface_.name, creatable()}; }
  const Text& prog_id() const { return prog_id_; }
  const Text& class_id() const { return class_id_; }
  bool creatable() const { return !prog_id_.empty(); }

  // A new object of the class; only for creatable classes.
  virtual Ref<Object> Create() const = 0;

 protected:
  ClassDescription(Text name, Text interface_name, Text prog_id, Text class_id)
      : name_(std::move(name)),
        prog_id_(std::move(prog_id)),
        class_id_(std::move(class_id)),
        interface_{std::move(interface_name), {}} {}

  Text name_;
  Text prog_id_;
  Text class_id_;
  Interface interface_;
};

template <class T>
class ClassDeclaration final : public ClassDescription {
 public:
  using Handler = typename MemberTable<T>::Handler;

  // A class that callers cannot create has neither ProgID nor class id.
  ClassDeclaration(Text name, Text interface_name, Text prog_id = {}, Text class_id = {})
      : ClassDescription(std::move(name), std::move(interface_name), std::move(prog_id),
                         std::move(class_id)) {}

  // A method, in the order of the table of methods.
  ClassDeclaration&& Method(Text name, std::vector<Parameter> params, VarType result,
                            Handler handler) && {
    members_.Method(name, static_cast<int>(params.size()), std::move(handler));
    interface_.members.push_back(
        Member{std::move(name), MemberKind::kMethod, std::move(params), result});
    return std::move(*this);
  }

  // A plain property, read and write: its read, then its write, in the order of the table of
  // methods. The handler serves both (a write brings the new value as the last argument).
  ClassDeclaration&& Property(Text name, VarType type, Handler handler) && {
    members_.Property(name, 0, std::move(handler));
    interface_.members.push_back(Member{name, MemberKind::kPropertyGet, {}, type});
    interface_.members.push_back(
        Member{std::move(name), MemberKind::kPropertyPut, {{u"vNewValue", type}}});
    return std::move(*this);
  }

  // The late-bound calls of the members declared.
  Variant Invoke(T& self, TextView member, CallKind kind, Arguments args) const {
    return members_.Invoke(self, member, kind, args);
  }

  Ref<Object> Create() const override { return New<T>(); }

 private:
  MemberTable<T> members_;
};

// A type library of the classes, their interfaces in the order of the classes.
TypeLibrary MakeTypeLibrary(Text name, std::uint16_t major, std::uint16_t minor,
                            const std::vector<const ClassDescription*>& classes);

// Registers the creatable classes in this process's class registry (threading model
// "Apartment"), replacing whatever stood under their ProgIDs.
void RegisterBuiltInClasses(const std::vector<const ClassDescription*>& classes);

}  // namespace kalvune::com
