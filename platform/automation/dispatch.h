// Late binding: calling members by name, and the member tables through which classes answer.
//
// A caller reaches an outside component only through these calls, never through its C++ type:
//
//   std::vector<Variant> args{dictionary, formula};       // both by reference
//   Variant value = CallMember(calculator, u"CalcFormula", args);
//   Ref<ValueDictionary> back = ToObjectOf<ValueDictionary>(args[0]);
//
// A class answers late-bound calls by overriding Object::Invoke, usually with a MemberTable.
#pragma once

#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace kalvune {

// Calls a method. Arguments that the callee changes are changed in `args`.
Variant CallMember(const Ref<Object>& object, TextView member, Arguments args = {});
// Calls a method with arguments passed by value.
Variant CallMember(const Ref<Object>& object, TextView member, std::initializer_list<Variant> args);
// Reads a property, optionally indexed.
Variant GetMember(const Ref<Object>& object, TextView member,
                  std::initializer_list<Variant> index = {});
// Writes a property (Let), optionally indexed: the value goes last.
void PutMember(const Ref<Object>& object, TextView member, Variant value,
               std::initializer_list<Variant> index = {});
// Writes an object reference into a property (Set).
void PutMemberRef(const Ref<Object>& object, TextView member, Variant value,
                  std::initializer_list<Variant> index = {});

[[noreturn]] void RaiseNoSuchMember(TextView member);  // 438
[[noreturn]] void RaiseWrongArgumentCount();           // 450

// The members of a class for late binding, looked up without regard to case. Each handler
// receives the object, the call kind and the arguments; a handler registered for a property
// answers both its read and its write, and sees the kind.
template <class T>
class MemberTable {
 public:
  using Handler = std::function<Variant(T& self, CallKind kind, Arguments args)>;

  // A method with a fixed number of arguments (-1: any number).
  MemberTable& Method(Text name, int arity, Handler handler) {
    members_.emplace(std::move(name), Member{arity, false, std::move(handler)});
    return *this;
  }
  // A property with `index_arity` index arguments; a write adds the value as last argument.
  MemberTable& Property(Text name, int index_arity, Handler handler) {
    members_.emplace(std::move(name), Member{index_arity, true, std::move(handler)});
    return *this;
  }

  // Raises 438 for an unknown member, 450 for a wrong number of arguments.
  Variant Invoke(T& self, TextView member, CallKind kind, Arguments args) const {
    auto it = members_.find(member);
    if (it == members_.end()) RaiseNoSuchMember(member);
    const Member& m = it->second;
    const bool is_write = kind == CallKind::kPropertyPut || kind == CallKind::kPropertyPutRef;
    if (!m.is_property && is_write) RaiseNoSuchMember(member);
    const int expected = m.arity < 0 ? -1 : m.arity + (is_write ? 1 : 0);
    if (expected >= 0 && static_cast<int>(args.size()) != expected) RaiseWrongArgumentCount();
    return m.handler(self, kind, args);
  }

 private:
  struct Member {
    int arity;
    bool is_property;
    Handler handler;
  };
  std::unordered_map<Text, Member, IgnoreCaseHash, IgnoreCaseEqual> members_;
};

}  // namespace kalvune
