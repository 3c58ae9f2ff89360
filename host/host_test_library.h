// A made-up type library for the host's tests, and the fake class it describes.
//
// HostTest.Probe (class CProbe, interface _CProbe), registered in process by ScopedProbeClass:
//   Make(sKind)     a value of the kind named: "empty", "null", "bool", "int", "double",
//                   "currency", "date", "string", "bytes", "collection" (1, "two" and a record),
//                   "record" (a CRecord), "nothing", "other" (an object the library does not
//                   describe)
//   Describe(nNumber int32, sText text, bFlag bool, dWhen date, cAmount currency, fValue double)
//                   the TypeName and text of each argument it received, joined with "|"
//   Open(sDsn)      counts the call in OpenCount() and returns "opened"
//   Fail(nNumber)   raises nNumber with source "HostTest.Probe" and description "failure N"
//   Handle(nNumber) raises nNumber as Fail does, handles it itself (WithErrorHandler) and answers
//                   "answered past N"
//   Where()         "<thread id> context" when an object context is set, "<thread id> none"
// CRecord (interface _CRecord, not creatable): properties Code (int32) and Label (text).
#pragma once

#include <string>

#include "platform/com/class_registry.h"
#include "platform/com/type_library.h"

namespace kalvune::host::testing {

const com::TypeLibrary& HostTestTypeLibrary();

// Registers HostTest.Probe for the lifetime of this object.
class ScopedProbeClass {
 public:
  ScopedProbeClass();

 private:
  com::ScopedClassRegistration registration_;
};

// How many times Open ran since the process started.
int OpenCount();
// The thread id ("<id>" as Where() writes it) on which the last Probe was released.
std::string LastReleaseThread();
std::string CurrentThreadText();

}  // namespace kalvune::host::testing
