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

// Readies a long-running server process: raises its limit of open files to the hard limit
// (each pooled session holds a descriptor); and has the allocator map every block of 256 KiB or
// more on its own, so that a large answer's memory goes back to the system when the answer is
// freed instead of staying in a thread's arena.
void PrepareServerProcess();

// The process's limit of open files now in force (0: unknown).
long OpenFileLimit();

// The type libraries whose creatable classes the host serves: the component's own, then those
// that modules registered with their classes (platform/com/type_library_file.h), read from the
// registry as it is now. A registered library named like one before it is left out. The
// libraries live until the process ends, each as it was first read.
std::vector<const com::TypeLibrary*> ServedTypeLibraries();

}  // namespace kalvune::host
