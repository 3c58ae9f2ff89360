// What a module needs to serve its classes: the table of its classes, live-object and lock
// counting, and the four entry points in one line each.
//
//   namespace {
//   kalvune::com::ModuleServer server({
//       {u"Kalvune.CUserZBInfo", u"{...}", &kalvune::com::ModuleServer::Create<CUserZBInfo>},
//   });
//   }  // namespace
//   KALVUNE_MODULE_ENTRY_POINTS(server)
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

#include "platform/com/class_registry.h"
#include "platform/com/module_entry_points.h"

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
  explicit ModuleServer(std::vector<ModuleClass> classes);
  ModuleServer(const ModuleServer&) = delete;
  ModuleServer& operator=(const ModuleServer&) = delete;

  // Counts one live object of the module for as long as it exists. A class whose objects should
  // keep the module loaded holds one as a member, or is created through Create<T>.
  class LiveObject {
   public:
    explicit LiveObject(ModuleServer& server) : server_(server) { server_.objects_.fetch_add(1); }
    ~LiveObject() { server_.objects_.fetch_sub(1); }
    LiveObject(const LiveObject&) = delete;
    LiveObject& operator=(const LiveObject&) = delete;

   private:
    ModuleServer& server_;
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

  std::int32_t live_objects() const { return objects_.load(); }
  std::int32_t locks() const { return locks_.load(); }

  // The absolute path of the shared library that holds this server.
  std::string ModulePath() const;

  // The table as registry entries (threading model "Apartment", this module's path).
  std::vector<ClassInfo> ClassInfos() const;

 private:
  std::vector<ModuleClass> classes_;
  std::atomic<std::int32_t> objects_{0};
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
