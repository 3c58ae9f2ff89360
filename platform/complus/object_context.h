// The object context: what the component host tells an object about the call it runs in.
//
// The host sets a context around each call it makes (ScopedObjectContext). Outside a host,
// GetObjectContext yields none, and reaching through it raises 91 like any unset object.
#pragma once

#include <optional>

#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"

namespace kalvune::complus {

class ObjectContext : public Object {
 public:
  // Tells the host that the object's work is done.
  void SetComplete() { complete_ = true; }
  bool complete() const { return complete_; }

  // A new object by ProgID, created inside this context.
  Ref<Object> CreateInstance(TextView prog_id);

  // A failure that a procedure of the call handled itself and answered past (WithErrorHandler,
  // platform/complus/error_handler.h). The host that set the context reads the last one after
  // the call: the call's answer stands for that failure rather than for data.
  void NoteHandledError(AutomationError error) { handled_error_ = std::move(error); }
  const std::optional<AutomationError>& handled_error() const { return handled_error_; }

  // Late-bound members: SetComplete, CreateInstance(progid).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"ObjectContext"; }

 private:
  bool complete_ = false;
  std::optional<AutomationError> handled_error_;
};

// The context of the call that runs on this thread, or none.
Ref<ObjectContext> GetObjectContext();

// Makes `context` the thread's object context for the lifetime of this object, then puts back
// the one before.
class ScopedObjectContext {
 public:
  explicit ScopedObjectContext(Ref<ObjectContext> context = New<ObjectContext>());
  ~ScopedObjectContext();
  ScopedObjectContext(const ScopedObjectContext&) = delete;
  ScopedObjectContext& operator=(const ScopedObjectContext&) = delete;

  const Ref<ObjectContext>& context() const { return context_; }

 private:
  Ref<ObjectContext> context_;
  Ref<ObjectContext> previous_;
};

}  // namespace kalvune::complus
