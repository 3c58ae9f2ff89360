/*
 * Maps error numbers to their standard descriptions and to the failure codes seen across the
 * module boundary. It builds AutomationError values and raises them, and turns any exception
 * caught in a catch block into one. Each thread keeps its own current error in a thread_local
 * CurrentError. HandledError sets it from the caught exception on construction and clears it on
 * destruction.
 */
#include "platform/automation/error.h"

#include <new>

namespace kalvune {
namespace {

constexpr char16_t kRuntimeSource[] = u"Kalvune";

}  // namespace

Text StandardDescription(std::int32_t number) {
  switch (number) {
    case error::kInvalidArgument:
      return u"Invalid procedure call or argument";
    case error::kOverflow:
      return u"Overflow";
    case error::kOutOfMemory:
      return u"Out of memory";
    case error::kSubscriptOutOfRange:
      return u"Subscript out of range";
    case error::kDivisionByZero:
      return u"Division by zero";
    case error::kTypeMismatch:
      return u"Type mismatch";
    case error::kObjectNotSet:
      return u"Object variable or With block variable not set";
    case error::kInvalidUseOfNull:
      return u"Invalid use of Null";
    case error::kObjectRequired:
      return u"Object required";
    case error::kCannotCreateObject:
      return u"ActiveX component can't create object";
    case error::kNoSuchMember:
      return u"Object doesn't support this property or method";
    case error::kAutomationError:
      return u"Automation error";
    case error::kWrongArgumentCount:
      return u"Wrong number of arguments or invalid property assignment";
    case error::kDuplicateKey:
      return u"This key is already associated with an element of this collection";
    case error::kNoCurrentRecord:
      return u"Either BOF or EOF is True, or the current record has been deleted. Requested "
             u"operation requires a current record.";
    default:
      return {};
  }
}

std::uint32_t FailureCode(std::int32_t number) {
  // Zero is success, not an error; it stays zero.
  if (number > 0 && number < 65536) return 0x800A0000u + static_cast<std::uint32_t>(number);
  return static_cast<std::uint32_t>(number);
}

AutomationError::AutomationError(std::int32_t number, Text source, Text description, Text help_file,
                                 std::int32_t help_context)
    : number_(number),
      source_(std::move(source)),
      description_(std::move(description)),
      help_file_(std::move(help_file)),
      help_context_(help_context),
      what_(ToUtf8(description_)) {}

void Raise(std::int32_t number, Text source, Text description) {
  // A number with no standard description still ends up with an empty description.
  if (description.empty()) description = StandardDescription(number);
  throw AutomationError(number, std::move(source), std::move(description));
}

void RaiseRuntimeError(std::int32_t number) { Raise(number, kRuntimeSource); }

AutomationError CaughtError() {
  try {
    // Rethrows the exception being handled so the clauses below can sort it; called outside a
    // catch block, this terminates the program.
    throw;
  } catch (const AutomationError& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return AutomationError(error::kOutOfMemory, kRuntimeSource,
                           StandardDescription(error::kOutOfMemory));
  } catch (const std::exception& other) {
    return AutomationError(error::kAutomationError, kRuntimeSource, FromUtf8(other.what()));
  } catch (...) {
    return AutomationError(error::kAutomationError, kRuntimeSource,
                           StandardDescription(error::kAutomationError));
  }
}

void CurrentError::Set(const AutomationError& error) {
  number_ = error.number();
  source_ = error.source();
  description_ = error.description();
  help_file_ = error.help_file();
  help_context_ = error.help_context();
}

// Assigning a default object resets the number to 0, the help context to 0 and every text to
// empty.
void CurrentError::Clear() { *this = CurrentError(); }

AutomationError CurrentError::ToException() const {
  return AutomationError(number_, source_, description_, help_file_, help_context_);
}

CurrentError& Err() {
  // thread_local gives each thread its own error, created clear on first use.
  thread_local CurrentError current;
  return current;
}

// CaughtError rethrows the active exception, so this constructor only works inside a catch block.
HandledError::HandledError() { Err().Set(CaughtError()); }

HandledError::~HandledError() { Err().Clear(); }

}  // namespace kalvune
