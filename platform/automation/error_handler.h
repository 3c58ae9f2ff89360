// A procedure that arms an error handler: the thread's current error is cleared when the handler
// is armed; an error raised by the work becomes the current error (HandledError) while the
// handler makes the procedure's answer, and is cleared when the handler finishes.
//
//   return WithErrorHandler([&] { return Render(records); },
//                           [] { return Text(u"<tr><td>&nbsp;</td></tr>"); });
#pragma once

#include <type_traits>

#include "platform/automation/error.h"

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
    return on_error();
  }
}

}  // namespace kalvune
