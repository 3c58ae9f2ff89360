// What a module needs to serve its classes: the class table, the type library it registers with
// them, live-object and lock counting, and the four entry points in one line each.
//
//   namespace {
//   kalvune::com::ObjectCounter objects;  // every object of the module holds a token of it
//   const kalvune::com::TypeLibrary library =
//       kalvune::com::MakeTypeLibrary(u"Greetings", 1, 0, {&Greeter::Declaration()});
//   kalvune::com::ModuleServer server(library, {&Greeter::Declaration()}, objects);
//   }  // namespace
//   KALVUNE_MODULE_ENTRY_POINTS(server)
//
// The server must be a static object of the module itself: it finds the module's own file from
// its own address (dladdr), and that file is what DllRegisterServer records.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/class_declaration.h"
#include "platform/com/class_registry.h"
#include "platform/com/module_entry_points.h"
#include "platform/com/object_counter.h"

namespace kalvune::com {

class ModuleServer {
 public:
  // The creatable classes of `declared` (classes without a ProgID stay out of the table) and the
  // type library registered with them; both must outlive the server. `objects` is the module's
  // count of live objects, which its classes keep themselves (each object holds an
  // ObjectCounter::Token); the class factories count there too.
  ModuleServer(const TypeLibrary& library, const std::vector<const ClassDescription*>& declared,
               ObjectCounter& objects);
  ModuleServer(const ModuleServer&) = delete;
  ModuleServer& operator=(const ModuleServer&) = delete;

  // The module's count of live objects, which its class factories join too.
  ObjectCounter& objects() { return objects_; }

  // The four entry points. None of them throws.
  std::int32_t RegisterServer() noexcept;
  std::int32_t UnregisterServer() noexcept;
  std::int32_t GetClassObject(const char16_t* class_id, ClassFactory** factory) noexcept;
  std::int32_t CanUnloadNow() const noexcept;

  // Lock counting behind ClassFactory::LockServer.
  void LockServer(bool lock);

  std::int32_t locks() const { return locks_.load(); }

  // The absolute path of the shared library that holds this server.
  std::string ModulePath() const;

  // The table as registry entries (threading model "Apartment", this module's path).
  std::vector<ClassInfo> ClassInfos() const;

 private:
  std::vector<const ClassDescription*> classes_;
  const TypeLibrary& library_;
  ObjectCounter& objects_;
  std::atomic<std::int32_t> locks_{0};
};

}  // namespace kalvune::com

// Defines the four exported entry points of a module over its ModuleServer. Exported C functions
// cannot be written by a template, hence the macro.
#define KALVUNE_MODULE_ENTRY_POINTS(server)                                             \
  extern "C" std::int32_t DllRegisterServer() { return (server).RegisterServer(); }     \
  extern "C" std::int32_t DllUnregisterServer() { return (server).UnregisterServer(); } \
  extern "C" std::int32_t DllGetClassObject(const char16_t* class_id,                   \
                                            kalvune::com::ClassFactory** factory) {     \
    return (server).GetClassObject(class_id, factory);                                  \
  }                                                                                     \
  extern "C" std::int32_t DllCanUnloadNow() { return (server).CanUnloadNow(); }
