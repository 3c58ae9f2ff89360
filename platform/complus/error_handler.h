// A procedure that arms an error handler: the thread's current error is cleared when the handler
// is armed; an error raised by the work becomes the current error (HandledError) while the
// handler makes the procedure's answer, and is cleared when the handler finishes.
//
//   return WithErrorHandler([&] { return Render(records); },
//                           [] { return Text(u"<tr><td>&nbsp;</td></tr>"); });
//
// The handled error is also noted in the object context of the call, when there is one
// (ObjectContext::NoteHandledError): the host that set the context reads it after the call, to
// tell its caller that the method answered past a failure. That is why the handler lives here,
// beside the object context, rather than with the current error in platform/automation.
#pragma once

#include <type_traits>

#include "platform/automation/error.h"
#include "platform/complus/object_context.h"

namespace kalvune {

// Runs `work` and answers its result; when it raises, answers what `on_error` returns (read
// Err() there for the error being handled). Both may answer nothing (void).
template <class Work, class OnError>
std::invoke_result_t<Work&> WithErrorHandler(Work&& work, OnError&& on_error) {
  Err().Clear();
  try {
    return work();
  } catch (...) {
    HandledError handled;
    if (const Ref<complus::ObjectContext> context = complus::GetObjectContext()) {
      context->NoteHandledError(Err().ToException());
    }
    return on_error();
  }
}

}  // namespace kalvune
