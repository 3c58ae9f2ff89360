// What a module needs to serve its classes: the table of its classes, live-object and lock
// counting, and the four entry points in one line each.
//
//   namespace {
//   kalvune::com::ModuleServer server({
//       {u"KalvuneTest.Greeter", u"{...}", &kalvune::com::ModuleServer::Create<Greeter>},
//   });
//   }  // namespace
//   KALVUNE_MODULE_ENTRY_POINTS(server)
//
// A module whose classes are declared (class_declaration.h) builds its server from the
// declarations and its type library instead, and registers the library with its classes.
//
// The server must be a static object of the module itself: it finds the module's own file from
// its own address (dladdr), and that file is what DllRegisterServer records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/class_declaration.h"
#include "platform/com/class_registry.h"
#include "platform/com/module_entry_points.h"
#include "platform/com/object_counter.h"

namespace kalvune::com {

class ModuleServer;

// One creatable class of a module. Classes that callers may not create stay out of the table.
struct ModuleClass {
  Text prog_id;
  Text class_id;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  std::function<Ref<Object>(ModuleServer& server)> create;
};

class ModuleServer {
 public:
  // A server that counts its live objects itself: those made through Create<T> and the class
  // factories.
  explicit ModuleServer(std::vector<ModuleClass> classes);
  // A server over the module's own count, which its classes keep themselves (each object holds an
  // ObjectCounter::Token); the class factories count there too.
  // The creatable classes of `declared` and their type library (both must outlive the server),
  // over the module's own count, which the classes keep themselves (each object holds an
  // ObjectCounter::Token); the class factories count there too.
  ModuleServer(const TypeLibrary& library, const std::vector<const ClassDescription*>& declared,
               ObjectCounter& objects);
  ModuleServer(const ModuleServer&) = delete;
  ModuleServer& operator=(const ModuleServer&) = delete;

  // Counts one live object of the module for as long as it exists.
  class LiveObject : private ObjectCounter::Token {
   public:
    explicit LiveObject(ModuleServer& server) : ObjectCounter::Token(server.objects_) {}
  };

  // A T that counts as a live object of the module. The count is taken before T's constructor
  // runs and given back after T's destructor has finished.
  template <class T>
  class Counted final : private LiveObject, public T {
   public:
    template <class... Args>
    explicit Counted(ModuleServer& server, Args&&... args)
        : LiveObject(server), T(std::forward<Args>(args)...) {}
  };

  // A new counted T: the creation function for a class table entry.
  template <class T>
  static Ref<Object> Create(ModuleServer& server) {
    return New<Counted<T>>(server);
  }

  // The four entry points. None of them throws.
  std::int32_t RegisterServer() noexcept;
  std::int32_t UnregisterServer() noexcept;
  std::int32_t GetClassObject(const char16_t* class_id, ClassFactory** factory) noexcept;
  std::int32_t CanUnloadNow() const noexcept;

  // Lock counting behind ClassFactory::LockServer.
  void LockServer(bool lock);

  std::int32_t live_objects() const { return objects_.live(); }
  std::int32_t locks() const { return locks_.load(); }

  // The absolute path of the shared library that holds this server.
  std::string ModulePath() const;

  // The table as registry entries (threading model "Apartment", this module's path).
  std::vector<ClassInfo> ClassInfos() const;

 private:
  std::vector<ModuleClass> classes_;
  const TypeLibrary* library_ = nullptr;  // none: the module registers no type library
  ObjectCounter own_objects_;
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
