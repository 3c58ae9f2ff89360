// What the host sets up in its process before it makes a call: the classes it serves in process
// and the ODBC configuration.
#pragma once

#include <vector>

#include "platform/com/type_library.h"

namespace kalvune::host {

// Points ODBCSYSINI at the project's ODBC configuration (the folder holding its odbcinst.ini)
// unless the variable is already set, then registers in process the shared property store, the
// component's classes and the suite's components. Safe to call more than once.
void PrepareHostProcess();

// The type libraries whose creatable classes the host serves.
std::vector<const com::TypeLibrary*> ServedTypeLibraries();

}  // namespace kalvune::host
