#include "platform/complus/object_context.h"

#include <utility>

#include "platform/com/class_registry.h"

namespace kalvune::complus {
namespace {
// Calls run wholly on one thread (apartment threading), so the context is the thread's.
thread_local Ref<ObjectContext> current_context;
}  // namespace

Ref<Object> ObjectContext::CreateInstance(TextView prog_id) {
  // The new object is made with this context current, whichever context the caller is in.
  ScopedObjectContext inside(Ref<ObjectContext>(this));
  return com::CreateObject(prog_id);
}

Variant ObjectContext::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<ObjectContext> members = [] {
    MemberTable<ObjectContext> table;
    table.Method(u"SetComplete", 0, [](ObjectContext& self, CallKind, Arguments) {
      self.SetComplete();
      return Variant();
    });
    table.Method(u"CreateInstance", 1, [](ObjectContext& self, CallKind, Arguments args) {
      return Variant(self.CreateInstance(ToText(args[0])));
    });
    return table;
  }();
  return members.Invoke(*this, member, kind, args);
}

Ref<ObjectContext> GetObjectContext() { return current_context; }

ScopedObjectContext::ScopedObjectContext(Ref<ObjectContext> context)
    : context_(std::move(context)), previous_(std::exchange(current_context, context_)) {}

ScopedObjectContext::~ScopedObjectContext() { current_context = std::move(previous_); }

}  // namespace kalvune::complus
