// The class registry: ProgID (compared without regard to case) -> class id -> class factory.
//
// Built-in classes and test fakes register in process. Classes of a module (a shared library
// with the four server entry points) are recorded in the registry file by the module's
// DllRegisterServer and loaded on first use. Creating an unknown ProgID raises 429.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/automation/object.h"

namespace kalvune::com {

// Makes new objects of one class. A lock keeps the module that serves the class loaded.
class ClassFactory : public Object {
 public:
  virtual Ref<Object> CreateInstance() = 0;
  virtual void LockServer(bool lock) = 0;
};

// A class factory over a function, for built-in classes and fakes.
Ref<ClassFactory> MakeClassFactory(std::function<Ref<Object>()> create);

struct ClassInfo {
  Text prog_id;
  Text class_id;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  Text threading_model = u"Apartment";
  std::string module_path;  // empty for a class registered in process
};

// Thread-safe: classes may be registered and created from any thread.
class ClassRegistry {
 public:
  // The process's registry; it lives until the process ends.
  static ClassRegistry& Instance();

  // Registers a class in process, replacing any class under the same ProgID. A class registered
  // in process comes before one of the same ProgID in the registry file.
  void Register(ClassInfo info, Ref<ClassFactory> factory);
  void Unregister(TextView prog_id);

  // Registers a class in process and returns what stood under its ProgID in process before.
  std::optional<std::pair<ClassInfo, Ref<ClassFactory>>> Exchange(ClassInfo info,
                                                                  Ref<ClassFactory> factory);

  // A new object of the class registered under prog_id, in process or in the registry file;
  // raises 429 (cannot create object) when there is none or its module cannot be loaded. An
  // error raised by the class's own factory passes through unchanged. The registry file is read
  // at each creation that finds nothing in process, so a module registered or unregistered by
  // another process counts at once; a loaded module stays loaded (module_library.h).
  Ref<Object> Create(TextView prog_id);

  // What is registered under prog_id, in process or in the registry file.
  std::optional<ClassInfo> Find(TextView prog_id);

 private:
  struct Entry {
    ClassInfo info;
    Ref<ClassFactory> factory;
  };
  // Every call creates objects: looking a class up takes the lock shared, so that calls on
  // several threads do not queue for it.
  std::shared_mutex mutex_;
  std::unordered_map<Text, Entry, IgnoreCaseHash, IgnoreCaseEqual> classes_;
};

// Registers a built-in class T in process: each creation makes a new T.
template <class T>
void RegisterBuiltInClass(TextView prog_id, TextView class_id,
                          TextView threading_model = u"Apartment") {
  ClassRegistry::Instance().Register(
      ClassInfo{Text(prog_id), Text(class_id), Text(threading_model), {}},
      MakeClassFactory([]() -> Ref<Object> { return New<T>(); }));
}

// The runtime's CreateObject: a new object by ProgID through the process's registry.
Ref<Object> CreateObject(TextView prog_id);

// Registers a class for the lifetime of this object and puts back what stood under the ProgID
// before: the seam through which a test replaces an outside component by a fake.
class ScopedClassRegistration {
 public:
  ScopedClassRegistration(Text prog_id, std::function<Ref<Object>()> create);
  ~ScopedClassRegistration();
  ScopedClassRegistration(const ScopedClassRegistration&) = delete;
  ScopedClassRegistration& operator=(const ScopedClassRegistration&) = delete;

 private:
  Text prog_id_;
  std::optional<std::pair<ClassInfo, Ref<ClassFactory>>> previous_;
};

}  // namespace kalvune::com
