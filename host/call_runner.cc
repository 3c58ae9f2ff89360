#include "host/call_runner.h"

#include "platform/ado/snapshot_scope.h"
#include "platform/automation/dispatch.h"
#include "platform/com/class_registry.h"
#include "platform/complus/object_context.h"

namespace kalvune::host {

CallOutcome RunCall(const MethodSignature& method, std::vector<Variant> args) {
  const complus::ScopedObjectContext context;
  // The call reads one state of each database it opens (snapshot_scope.h), its reads forecast
  // from the last call of the method.
  const ado::SnapshotScope snapshot(method.prog_id + u'.' + method.name);
  Ref<Object> object = com::CreateObject(method.prog_id);
  CallOutcome outcome{CallMember(object, method.name, args), std::nullopt};
  // The object ends here, inside its context, before the context is taken down: its release
  // may still handle a failure of its own.
  object.reset();
  outcome.handled = context.context()->handled_error();
  return outcome;
}

}  // namespace kalvune::host
