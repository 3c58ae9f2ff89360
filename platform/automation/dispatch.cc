/*
 * Each call form becomes an argument list handed to Object::Invoke, after checking that the Ref is
 * not empty. Property writes put the index arguments first and the value last. The raise helpers
 * build the 438 and 450 errors that MemberTable reports.
 */
#include "platform/automation/dispatch.h"

#include "platform/automation/error.h"

namespace kalvune {
namespace {

Variant InvokeChecked(const Ref<Object>& object, TextView member, CallKind kind, Arguments args) {
  // An empty Ref raises 91 before any member lookup, so a call on Nothing never reaches Invoke.
  if (!object) RaiseObjectNotSet();
  return object->Invoke(member, kind, args);
}

void Put(const Ref<Object>& object, TextView member, CallKind kind, Variant value,
         std::initializer_list<Variant> index) {
  // The value goes after the index: PutMember(o, u"Cell", v, {i}) sends {i, v}. Anything the
  // callee leaves in this local vector is dropped.
  std::vector<Variant> args(index);
  args.push_back(std::move(value));
  InvokeChecked(object, member, kind, args);
}

}  // namespace

Variant CallMember(const Ref<Object>& object, TextView member, Arguments args) {
  return InvokeChecked(object, member, CallKind::kMethod, args);
}

Variant CallMember(const Ref<Object>& object, TextView member,
                   std::initializer_list<Variant> args) {
  // An initializer_list holds const elements, so they are copied into a vector the callee may
  // change; those changes are lost.
  std::vector<Variant> copies(args);
  return InvokeChecked(object, member, CallKind::kMethod, copies);
}

Variant GetMember(const Ref<Object>& object, TextView member,
                  std::initializer_list<Variant> index) {
  std::vector<Variant> copies(index);
  return InvokeChecked(object, member, CallKind::kPropertyGet, copies);
}

void PutMember(const Ref<Object>& object, TextView member, Variant value,
               std::initializer_list<Variant> index) {
  Put(object, member, CallKind::kPropertyPut, std::move(value), index);
}

void PutMemberRef(const Ref<Object>& object, TextView member, Variant value,
                  std::initializer_list<Variant> index) {
  Put(object, member, CallKind::kPropertyPutRef, std::move(value), index);
}

void RaiseNoSuchMember(TextView member) {
  Text description = StandardDescription(error::kNoSuchMember);
  // With a name, the text reads "Object doesn't support this property or method: Name"; with an
  // empty name only the standard text is used.
  if (!member.empty()) {
    description += u": ";
    description += member;
  }
  Raise(error::kNoSuchMember, u"Kalvune", std::move(description));
}

void RaiseWrongArgumentCount() { RaiseRuntimeError(error::kWrongArgumentCount); }

}  // namespace kalvune
