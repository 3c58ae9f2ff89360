// Fakes of outside components: a component whose late-bound calls a test scripts, and its
// registration under a ProgID for the life of a scope.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/automation/object.h"
#include "platform/com/class_registry.h"

namespace kalvune::testing {

// An outside component whose every late-bound call goes to `answer`, which sees the member name
// and the arguments; each call is also kept in `calls`.
class FakeComponent : public Object {
 public:
  struct Call {
    Text member;
    std::vector<Variant> args;
  };
  using Answer = std::function<Variant(TextView member, Arguments args)>;

  explicit FakeComponent(Answer answer) : answer_(std::move(answer)) {}

  Variant Invoke(TextView member, CallKind, Arguments args) override {
    calls.push_back({Text(member), std::vector<Variant>(args.begin(), args.end())});
    return answer_(member, args);
  }

  std::vector<Call> calls;

 private:
  Answer answer_;
};

// Registers a FakeComponent under `prog_id` until the end of the scope, hiding what was
// registered there before; each creation makes a new one over the same `answer`.
class ScopedFakeComponent {
 public:
  ScopedFakeComponent(Text prog_id, FakeComponent::Answer answer)
      : registration_(std::move(prog_id), [this, answer = std::move(answer)] {
          component_ = New<FakeComponent>(answer);
          return Ref<Object>(component_);
        }) {}

  // The component created last; null while none was created.
  const Ref<FakeComponent>& component() const { return component_; }

 private:
  Ref<FakeComponent> component_;
  com::ScopedClassRegistration registration_;
};

}  // namespace kalvune::testing
