#include "host/call_runner.h"

#include "platform/ado/snapshot_scope.h"
#include "platform/automation/dispatch.h"
#include "platform/com/class_registry.h"
#include "platform/complus/object_context.h"

namespace kalvune::host {

Variant RunCall(const MethodSignature& method, std::vector<Variant> args) {
  const complus::ScopedObjectContext context;
  // The call reads one state of each database it opens (snapshot_scope.h).
  const ado::SnapshotScope snapshot;
  Ref<Object> object = com::CreateObject(method.prog_id);
  Variant result = CallMember(object, method.name, args);
  // The object ends here, inside its context, before the context is taken down.
  object.reset();
  return result;
}

}  // namespace kalvune::host
