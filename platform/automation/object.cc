/*
 * Holds the process-wide live count, the default Invoke that raises 438 naming the unknown member,
 * and the 91 and 13 raisers.
 */
#include "platform/automation/object.h"

#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"
#include "platform/automation/variant.h"

namespace kalvune {

std::atomic<std::int64_t> Object::live_{0};

Variant Object::Invoke(TextView member, CallKind, Arguments) { RaiseNoSuchMember(member); }

Text Object::TypeName() const { return u"Object"; }

void RaiseObjectNotSet() { RaiseRuntimeError(error::kObjectNotSet); }

void RaiseTypeMismatch() { RaiseRuntimeError(error::kTypeMismatch); }

}  // namespace kalvune
