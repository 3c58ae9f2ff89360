// A named group of shared properties, addressed by name or by position.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/automation/dispatch.h"
#include "platform/complus/shared_property.h"

namespace kalvune::complus {

// Properties by name and properties by position are two separate sets. Names compare exactly,
// letter case included: callers build them (and lower-case them where they want case not to
// matter), so the store does not guess.
//
// Thread-safe. Creating a property, looking one up and each read or write of a property are each
// atomic; nothing locks a sequence of calls.
class SharedPropertyGroup : public Object {
 public:
  explicit SharedPropertyGroup(Text name) : name_(std::move(name)) {}

  const Text& name() const { return name_; }

  // The property under name (or position), created with an empty value when absent. `exists` is
  // false only for the call that created it.
  Ref<SharedProperty> CreateProperty(TextView name, bool& exists);
  Ref<SharedProperty> CreatePropertyByPosition(std::int32_t position, bool& exists);

  // Atomic create-if-absent: when the property is absent it is created holding make_initial()'s
  // value before any other caller can see it, so exactly one caller's value is ever published.
  // Callers that ask for the property meanwhile (through any member of the group) wait for it.
  // make_initial runs outside the group's lock and may use other properties of the group; asking
  // for the same property from inside it raises 5. When make_initial raises, the property stays
  // absent, the error reaches this caller, and the next caller makes the value anew.
  Ref<SharedProperty> CreatePropertyWithValue(TextView name,
                                              const std::function<Variant()>& make_initial,
                                              bool& exists);
  Ref<SharedProperty> CreatePropertyByPositionWithValue(
      std::int32_t position, const std::function<Variant()>& make_initial, bool& exists);

  // The existing property; raises 5 (source "SharedPropertyGroup") naming it when absent.
  Ref<SharedProperty> Property(TextView name);
  Ref<SharedProperty> PropertyByPosition(std::int32_t position);

  // Late-bound members: CreateProperty(name, exists), CreatePropertyByPosition(position, exists)
  // with exists written back into its argument; Property(name), PropertyByPosition(position).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"SharedPropertyGroup"; }

 private:
  // A property, or a place held while its initial value is being made.
  struct Slot {
    Ref<SharedProperty> property;   // none while the value is being made
    std::thread::id making_thread;  // the thread making it
  };
  using NamedSlots = std::map<Text, Slot, std::less<>>;
  using PositionedSlots = std::map<std::int32_t, Slot>;

  template <class Slots, class Key>
  Ref<SharedProperty> Create(Slots& slots, const Key& key,
                             const std::function<Variant()>* make_initial, bool& exists);
  template <class Slots, class Key>
  Ref<SharedProperty> Find(Slots& slots, const Key& key);
  // Waits while the property under key is being made; the slot found then, or none.
  template <class Slots, class Key>
  Slot* AwaitSlot(std::unique_lock<std::mutex>& lock, Slots& slots, const Key& key);

  const Text name_;
  std::mutex mutex_;
  std::condition_variable made_;  // a value was published or given up
  NamedSlots named_;
  PositionedSlots positioned_;
};

}  // namespace kalvune::complus
