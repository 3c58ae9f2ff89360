// Reference-counted automation objects and the Ref handle that holds them.
//
// Every object that crosses the automation boundary (components, collections, dictionaries,
// data access objects) derives from Object: it carries an intrusive reference count and answers
// late-bound calls by member name. An object ends when its last Ref is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "platform/automation/text.h"

namespace kalvune {

class Variant;

// How a member is reached through late binding.
enum class CallKind {
  kMethod,
  kPropertyGet,
  kPropertyPut,     // Let: the value is the last argument
  kPropertyPutRef,  // Set: the value, an object reference, is the last argument
};

// Arguments of a late-bound call, in declaration order. The callee may change an argument in
// place: that is how an argument passed by reference reaches back to its caller. A caller that
// passes an argument by value simply ignores what the callee left in it.
using Arguments = std::span<Variant>;

class Object {
 public:
  Object() { live_.fetch_add(1, std::memory_order_relaxed); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { live_.fetch_sub(1, std::memory_order_relaxed); }

  // How many objects exist now in the process: what a leak test compares before and after a call.
  static std::int64_t live() { return live_.load(std::memory_order_relaxed); }

  void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Late binding: calls the member named `member` (compared without regard to case). The default
  // knows no member and raises 438.
  virtual Variant Invoke(TextView member, CallKind kind, Arguments args);

  // The class name, as the runtime's TypeName reports it.
  virtual Text TypeName() const;

 private:
  mutable std::atomic<std::int32_t> refs_{0};
  static std::atomic<std::int64_t> live_;
};

// A counted reference to an object, or none ("Nothing"). Reaching through an empty Ref raises
// 91 (object variable not set), as the runtime does.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  explicit Ref(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.object_) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) : Ref(other.get()) {}
  ~Ref() { reset(); }

  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }

  T* get() const { return object_; }
  T* operator->() const { return &Checked(); }
  T& operator*() const { return Checked(); }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.object_ == b.object_; }

  // The same object seen as U, or none when it is not a U.
  template <class U>
  Ref<U> As() const {
    return Ref<U>(dynamic_cast<U*>(object_));
  }

 private:
  T& Checked() const;

  T* object_ = nullptr;
};

[[noreturn]] void RaiseObjectNotSet();  // 91
[[noreturn]] void RaiseTypeMismatch();  // 13

template <class T>
T& Ref<T>::Checked() const {
  if (!object_) RaiseObjectNotSet();
  return *object_;
}

// Creates a new object and returns the first reference to it.
template <class T, class... Args>
Ref<T> New(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// The same object seen as U; raises 13 (type mismatch) when it is not one, and 91 when there is
// no object.
template <class U, class T>
Ref<U> Cast(const Ref<T>& object) {
  if (!object) RaiseObjectNotSet();
  Ref<U> result = object.template As<U>();
  if (!result) RaiseTypeMismatch();
  return result;
}

}  // namespace kalvune
