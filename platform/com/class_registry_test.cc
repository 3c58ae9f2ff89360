/*
 * Tests the process's single class registry through CreateObject, Find, Register, Unregister and
 * ScopedClassRegistration: ProgID lookup in any letter case, layered scoped registrations, errors
 * from factories, argument checks, a factory that creates through the registry, and many threads
 * at once. Every class here makes a Tagged object carrying an integer, so reading the tag back
 * tells which registration answered. The registry is shared by all tests, so each test leaves
 * behind no ProgID that it registered.
 */
#include "platform/com/class_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/com/temporary_registry.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::ContainsText;
using kalvune::testing::RaisesAutomationError;

namespace kalvune::com {
namespace {

// An object that remembers which registration made it.
class Tagged : public Object {
 public:
  explicit Tagged(int tag) : tag_(tag) {}
  int tag() const { return tag_; }
  Text TypeName() const override { return u"Tagged"; }

 private:
  int tag_;
};

// Builds an in-process ClassInfo with an empty module path; the class id defaults to empty because
// most tests never read it.
ClassInfo InProcess(Text prog_id, Text class_id = {}) {
  return ClassInfo{std::move(prog_id), std::move(class_id), u"Apartment", {}};
}

int TagOf(const Ref<Object>& object) { return Cast<Tagged>(object)->tag(); }

// Each call of the returned function makes a new Tagged with the same tag, so two creations differ
// in address but not in tag.
std::function<Ref<Object>()> Making(int tag) {
  return [tag] { return Ref<Object>(New<Tagged>(tag)); };
}

class ClassRegistryTest : public ::testing::Test {
 protected:
  TemporaryRegistry file_;  // no test reads the user's registry file
  // Instance() is one registry for the whole process, so state carries from test to test unless
  // each test undoes what it registers.
  ClassRegistry& registry_ = ClassRegistry::Instance();
};

TEST_F(ClassRegistryTest, CreatesByProgIdInAnyLetterCase) {
  ScopedClassRegistration registration(u"Test.Äpfel", Making(1));
  // The ProgID contains Ä and ä, so all four spellings reach tag 1 only if case is folded beyond
  // ASCII letters.
  for (TextView spelling : {u"Test.Äpfel", u"test.äpfel", u"TEST.ÄPFEL", u"tEsT.äPfEl"}) {
    EXPECT_EQ(TagOf(CreateObject(spelling)), 1) << ToUtf8(spelling);
  }
  // Each call makes a new object.
  EXPECT_NE(CreateObject(u"Test.Äpfel").get(), CreateObject(u"Test.Äpfel").get());
}

TEST_F(ClassRegistryTest, UnknownProgIdRaises429NamingIt) {
  EXPECT_THAT(
      [] { CreateObject(u"Nobody.Here"); },
      RaisesAutomationError(error::kCannotCreateObject, u"Kalvune", ContainsText(u"Nobody.Here")));
  EXPECT_FALSE(registry_.Find(u"Nobody.Here"));
}

TEST_F(ClassRegistryTest, ScopedRegistrationPutsBackWhatStoodBefore) {
  // A plain registration at the bottom and two scoped layers reached in other letter cases: each
  // destructor puts back the layer below it, giving tags 30, then 20, then 10.
  registry_.Register(InProcess(u"Test.Layered", u"{10}"), MakeClassFactory(Making(10)));
  {
    ScopedClassRegistration outer(u"test.layered", Making(20));
    EXPECT_EQ(TagOf(CreateObject(u"Test.Layered")), 20);
    {
      ScopedClassRegistration inner(u"TEST.LAYERED", Making(30));
      EXPECT_EQ(TagOf(CreateObject(u"Test.Layered")), 30);
    }
    EXPECT_EQ(TagOf(CreateObject(u"Test.Layered")), 20);
  }
  EXPECT_EQ(TagOf(CreateObject(u"Test.Layered")), 10);
  // After the layers unwind, Find returns the bottom ClassInfo with class id {10}, not the info
  // that the scoped registrations installed.
  std::optional<ClassInfo> info = registry_.Find(u"test.layered");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->class_id, u"{10}");
  EXPECT_EQ(info->threading_model, u"Apartment");

  // Unregister ignores case too. Afterwards nothing stands under the ProgID, so the next scoped
  // registration has no previous entry.
  registry_.Unregister(u"TEST.layered");
  EXPECT_THAT([] { CreateObject(u"Test.Layered"); },
              RaisesAutomationError(error::kCannotCreateObject));
  {
    ScopedClassRegistration fresh(u"Test.Layered", Making(40));
    EXPECT_EQ(TagOf(CreateObject(u"Test.Layered")), 40);
  }
  // With nothing under the ProgID before it, the scoped destructor leaves the ProgID empty.
  EXPECT_FALSE(registry_.Find(u"Test.Layered"));
}

TEST_F(ClassRegistryTest, FactoryErrorsPassThroughAndNoObjectIs429) {
  // An error raised inside a factory keeps its number, source and description instead of becoming
  // 429.
  ScopedClassRegistration failing(u"Test.Failing", []() -> Ref<Object> {
    Raise(error::kInterfaceErrorBase + 7, u"Failing", u"not today");
  });
  EXPECT_THAT([] { CreateObject(u"Test.Failing"); },
              RaisesAutomationError(error::kInterfaceErrorBase + 7, u"Failing", u"not today"));

  // A factory that returns a null Ref counts as making no object, so CreateObject raises 429
  // naming the ProgID.
  ScopedClassRegistration empty(u"Test.Empty", [] { return Ref<Object>(); });
  EXPECT_THAT(
      [] { CreateObject(u"Test.Empty"); },
      RaisesAutomationError(error::kCannotCreateObject, u"Kalvune", ContainsText(u"Test.Empty")));
}

TEST_F(ClassRegistryTest, RegistrationNeedsAProgIdAndAFactory) {
  // An empty ProgID and a null factory are both rejected, and the rejected registration leaves
  // nothing that Find can see.
  EXPECT_THAT([&] { registry_.Register(InProcess(u""), MakeClassFactory(Making(1))); },
              RaisesAutomationError(error::kInvalidArgument));
  EXPECT_THAT([&] { registry_.Register(InProcess(u"Test.NoFactory"), nullptr); },
              RaisesAutomationError(error::kInvalidArgument));
  EXPECT_FALSE(registry_.Find(u"Test.NoFactory"));
}

TEST_F(ClassRegistryTest, FactoryMayCreateOtherObjectsThroughTheRegistry) {
  ScopedClassRegistration inner(u"Test.Inner", Making(5));
  // This factory creates through the registry while its own creation is still running, so a lookup
  // must not wait on the registry's own lock; inner tag 5 plus one gives 6.
  ScopedClassRegistration outer(u"Test.Outer", [] {
    return Ref<Object>(New<Tagged>(TagOf(CreateObject(u"Test.Inner")) + 1));
  });
  EXPECT_EQ(TagOf(CreateObject(u"test.outer")), 6);
}

TEST_F(ClassRegistryTest, RegistersAndCreatesFromManyThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Every thread looks this ProgID up in lower case while the others keep registering, so shared
  // lookups run against writes.
  ScopedClassRegistration shared(u"Test.Shared", Making(-1));
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Text prog_id = u"Test.Thread" + FromUtf8(std::to_string(t));
      for (int round = 0; round < kRounds; ++round) {
        // Each thread owns its ProgID and re-registers it each round with tag t*kRounds+round; for
        // example thread 2, round 7 gives 607. A creation that reaches another round's or thread's
        // factory counts as wrong.
        registry_.Register(InProcess(prog_id), MakeClassFactory(Making(t * kRounds + round)));
        if (TagOf(CreateObject(prog_id)) != t * kRounds + round) ++wrong;
        if (TagOf(CreateObject(u"test.shared")) != -1) ++wrong;
      }
      registry_.Unregister(prog_id);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(registry_.Find(u"Test.Thread0"));
}

}  // namespace
}  // namespace kalvune::com
