// Registered type libraries: a module registers its type library with its classes, so that a host
// that knows the module only from the registry file can convert arguments to the declared types.
//
// Each library is one file in the folder "<registry file>.typelib", named "<library name>.typelib"
// (the registry file itself keeps its format: older readers see nothing new). The file is UTF-8
// text, one record a line, fields separated by one tab each; a record belongs to the interface
// above it, a parameter to the member above it:
//
//   library    <TAB> name <TAB> major <TAB> minor
//   interface  <TAB> name
//   method | get | put <TAB> name <TAB> result type (the variant type number; 0: no result)
//   param      <TAB> name <TAB> type number <TAB> value | property-string
//   class      <TAB> name <TAB> ProgID (may be empty) <TAB> default interface <TAB> creatable | -
//
// Lines starting with "#" and lines of a kind this reader does not know are skipped, so that a
// later writer can add kinds. The file is replaced atomically under the registry file's lock.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/com/registry_file.h"
#include "platform/com/type_library.h"

namespace kalvune::com {

// The file under which `registry` keeps the library named `name`.
std::filesystem::path TypeLibraryPath(const RegistryFile& registry, TextView name);

// Writes `library` for `registry`, replacing an earlier registration of the same name. A name or
// field that holds a tab, a line break or a path separator raises 5.
void RegisterTypeLibrary(const RegistryFile& registry, const TypeLibrary& library);

// Removes the library named `name`; nothing when it is not registered.
void UnregisterTypeLibrary(const RegistryFile& registry, TextView name);

// Every library registered for `registry`, in the order of their names. A malformed file raises 5
// naming the file and the line.
std::vector<TypeLibrary> RegisteredTypeLibraries(const RegistryFile& registry);

// The text of a library file, and the library read back from one (`origin` names the file in
// errors).
std::string WriteTypeLibraryText(const TypeLibrary& library);
TypeLibrary ReadTypeLibraryText(std::string_view text, const std::string& origin);

}  // namespace kalvune::com
