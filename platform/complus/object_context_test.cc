/*
 * Checks the thread-local object context. Scopes nest and restore the context that was current
 * before them. A context is seen only by the thread that set it. CreateInstance builds an object
 * through the class registry with its own context current, and the late-bound members answer by
 * name without regard to case. ContextWitness records the context current when it was constructed,
 * which shows where creation happened.
 */
#include "platform/complus/object_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/com/temporary_registry.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune::complus {
namespace {

// An object that notes the context it was created in.
class ContextWitness : public Object {
 public:
  // Records the context current at construction, which is the one CreateInstance made current.
  ContextWitness() : seen_(GetObjectContext()) {}
  const Ref<ObjectContext>& seen() const { return seen_; }

 private:
  Ref<ObjectContext> seen_;
};

// GetObjectContext answers an empty Ref here, and calling through it raises kObjectNotSet.
TEST(ObjectContext, NoneOutsideAHostAndSetCompleteThroughItRaises91) {
  EXPECT_FALSE(GetObjectContext());
  EXPECT_THAT([] { GetObjectContext()->SetComplete(); },
              RaisesAutomationError(error::kObjectNotSet));
}

TEST(ObjectContext, ScopesNestAndRestoreThePreviousContext) {
  ScopedObjectContext outer;
  EXPECT_EQ(GetObjectContext(), outer.context());
  {
    // The default argument makes a new ObjectContext, so the inner context differs from the outer
    // one.
    ScopedObjectContext inner;
    EXPECT_EQ(GetObjectContext(), inner.context());
    EXPECT_NE(inner.context(), outer.context());
    GetObjectContext()->SetComplete();
    EXPECT_TRUE(inner.context()->complete());
    EXPECT_FALSE(outer.context()->complete());
    {
      // An empty Ref is pushed like any other context, and this scope's destructor puts `inner`
      // back.
      ScopedObjectContext none{Ref<ObjectContext>()};  // a host may run a call outside any
      EXPECT_FALSE(GetObjectContext());
    }
    EXPECT_EQ(GetObjectContext(), inner.context());
  }
  EXPECT_EQ(GetObjectContext(), outer.context());
}

TEST(ObjectContext, BelongsToTheThreadThatSetIt) {
  ScopedObjectContext scope;
  Ref<ObjectContext> seen_elsewhere = New<ObjectContext>();
  // `seen_elsewhere` starts out non-empty, so after the join an empty value proves that the other
  // thread found no context.
  std::thread([&] { seen_elsewhere = GetObjectContext(); }).join();
  EXPECT_FALSE(seen_elsewhere);
  EXPECT_EQ(GetObjectContext(), scope.context());
}

TEST(ObjectContext, CreateInstanceCreatesThroughTheRegistryInsideThisContext) {
  com::TemporaryRegistry no_file;
  com::ScopedClassRegistration witness(u"Test.Witness",
                                       [] { return Ref<Object>(New<ContextWitness>()); });
  ScopedObjectContext caller;
  // The class was registered as "Test.Witness", so this query only works because ProgID lookup
  // ignores letter case.
  Ref<Object> created = caller.context()->CreateInstance(u"test.WITNESS");
  EXPECT_EQ(Cast<ContextWitness>(created)->seen(), caller.context());

  // Through another context than the current one: the object is made inside that one, and the
  // caller's context is current again afterwards.
  Ref<ObjectContext> other = New<ObjectContext>();
  // `other` is not current here. CreateInstance makes it current for the creation and then
  // restores `caller`.
  created = other->CreateInstance(u"Test.Witness");
  EXPECT_EQ(Cast<ContextWitness>(created)->seen(), other);
  EXPECT_EQ(GetObjectContext(), caller.context());

  // The creation fails inside CreateInstance's scope, and that scope's destructor still runs as
  // the error unwinds.
  EXPECT_THAT([&] { caller.context()->CreateInstance(u"Test.Missing"); },
              RaisesAutomationError(error::kCannotCreateObject));
  EXPECT_EQ(GetObjectContext(), caller.context()) << "a failed creation restores the context";
}

TEST(ObjectContext, AnswersLateBoundCalls) {
  com::TemporaryRegistry no_file;
  com::ScopedClassRegistration witness(u"Test.Witness",
                                       [] { return Ref<Object>(New<ContextWitness>()); });
  ScopedObjectContext scope;
  Ref<Object> context = GetObjectContext();
  // The member name is matched without regard to case, and the ProgID passes as a text argument.
  Variant created = CallMember(context, u"createinstance", {Variant(u"Test.Witness")});
  EXPECT_EQ(ToObjectOf<ContextWitness>(created)->seen(), scope.context());
  EXPECT_FALSE(scope.context()->complete());
  CallMember(context, u"SETCOMPLETE");
  EXPECT_TRUE(scope.context()->complete());
  // SetAbort is not in ObjectContext's member table, so the call raises kNoSuchMember.
  EXPECT_THAT([&] { CallMember(context, u"SetAbort"); },
              RaisesAutomationError(error::kNoSuchMember));
}

}  // namespace
}  // namespace kalvune::complus
