/*
 * These tests exercise the process-wide store through its manager class and directly. They cover
 * registration and ProgID spelling, groups outliving every reference, exact name matching, refused
 * lock and release modes, and concurrent creation and updates. Because groups live until the
 * process ends, each test uses a unique name.
 */
#include "platform/complus/shared_property_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/com/temporary_registry.h"
#include "platform/complus/shared_property_group_manager.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::ContainsText;
using kalvune::testing::RaisesAutomationError;

namespace kalvune::complus {
namespace {

// A group name no other test uses, since the store lives as long as the process.
Text UniqueName(TextView base) {
  // Shared across tests, so each call appends a new number, e.g. "Race#5".
  static std::atomic<int> counter{0};
  return Text(base) + u"#" + DecimalText(++counter);
}

class SharedPropertyStoreTest : public ::testing::Test {
 protected:
  // Keeps class creation off any registry file, so only in-process registration can supply the
  // manager.
  com::TemporaryRegistry no_file_;  // the manager must come from in-process registration
};

TEST_F(SharedPropertyStoreTest, ManagerNeedsRegistrationAndAnswersBothSpellings) {
  // Removed first so that creation fails until RegisterSharedPropertyStore is called.
  com::ClassRegistry::Instance().Unregister(kSharedPropertyGroupManagerProgId);
  EXPECT_THAT([] { com::CreateObject(u"MTxSpm.SharedPropertyGroupManager.1"); },
              RaisesAutomationError(error::kCannotCreateObject));

  RegisterSharedPropertyStore();
  const Text name = UniqueName(u"SqlServer8DataSource");
  std::vector<Variant> args{Variant(name), Variant(kLockSetGet), Variant(kReleaseProcess),
                            Variant(true)};
  Ref<Object> first = com::CreateObject(u"MTxSpm.SharedPropertyGroupManager.1");
  Variant group = CallMember(first, u"CreatePropertyGroup", args);
  EXPECT_EQ(args[3], Variant(false));

  Ref<Object> second = com::CreateObject(u"MtxSpm.SharedPropertyGroupManager.1");
  // The modes passed as 16-bit integers are accepted like the 32-bit constants, and the member
  // name is matched in lower case.
  args = {Variant(name), Variant(std::int16_t{0}), Variant(std::int16_t{1}), Variant(false)};
  EXPECT_EQ(ToObject(CallMember(second, u"createpropertygroup", args)), ToObject(group));
  EXPECT_EQ(args[3], Variant(true));
  EXPECT_EQ(ToObject(group)->TypeName(), u"SharedPropertyGroup");
}

TEST_F(SharedPropertyStoreTest, GroupsAndValuesSurviveTheReleaseOfEveryReference) {
  const Text name = UniqueName(u"CachedProfiles");
  SharedPropertyGroup* address = nullptr;
  {
    bool exists = true;
    Ref<SharedPropertyGroup> group =
        New<SharedPropertyGroupManager>()->CreatePropertyGroup(name, 0, 1, exists);
    EXPECT_FALSE(exists);
    group->CreateProperty(u"odbc", exists)->SetValue(u"kept");
    // The address is kept so the later lookup can show it is the same object after every reference
    // here has been released.
    address = group.get();
  }
  bool exists = false;
  Ref<SharedPropertyGroup> again =
      New<SharedPropertyGroupManager>()->CreatePropertyGroup(name, 0, 1, exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(again.get(), address);
  EXPECT_EQ(again->Property(u"odbc")->Value(), Variant(u"kept"));
  EXPECT_EQ(again->name(), name);
}

TEST_F(SharedPropertyStoreTest, GroupNamesCompareExactly) {
  const Text name = UniqueName(u"DataTypeInfo");
  bool exists = true;
  Ref<SharedPropertyGroup> group = SharedPropertyStore::Instance().CreateGroup(name, exists);
  EXPECT_FALSE(exists);
  Ref<SharedPropertyGroup> other =
      SharedPropertyStore::Instance().CreateGroup(ToLower(name), exists);
  EXPECT_FALSE(exists);
  EXPECT_NE(group, other);
}

TEST_F(SharedPropertyStoreTest, UnsupportedModesRaise5) {
  auto manager = New<SharedPropertyGroupManager>();
  const Text name = UniqueName(u"Modes");
  struct Case {
    std::int32_t isolation, release;
  };
  for (Case c :
       {Case{kLockMethod, kReleaseProcess}, Case{kLockSetGet, kReleaseStandard}, Case{7, 1}}) {
    bool exists = false;
    EXPECT_THAT([&] { manager->CreatePropertyGroup(name, c.isolation, c.release, exists); },
                RaisesAutomationError(error::kInvalidArgument, u"SharedPropertyGroupManager",
                                      ContainsText(name)));
  }
  bool exists = true;
  manager->CreatePropertyGroup(name, kLockSetGet, kReleaseProcess, exists);
  // None of the refused calls created the group, so this valid call is its creator.
  EXPECT_FALSE(exists) << "a refused call creates no group";
}

TEST_F(SharedPropertyStoreTest, ExactlyOneOfManyConcurrentCreatorsCreatesTheGroup) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  // Repeated over 50 rounds with fresh names, to raise the chance of catching a race.
  for (int round = 0; round < kRounds; ++round) {
    const Text name = UniqueName(u"Race");
    std::latch start(kThreads);
    std::atomic<int> creators{0};
    std::vector<Ref<SharedPropertyGroup>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto manager = New<SharedPropertyGroupManager>();
        start.arrive_and_wait();
        bool exists = true;
        seen[t] = manager->CreatePropertyGroup(name, kLockSetGet, kReleaseProcess, exists);
        if (!exists) ++creators;
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(creators.load(), 1) << "round " << round;
    for (const Ref<SharedPropertyGroup>& group : seen) ASSERT_EQ(group, seen[0]);
  }
}

TEST_F(SharedPropertyStoreTest, ConcurrentIncrementsThroughThePublishedCounterLoseNothing) {
  // Each thread opens the group and the property the way a request does, then increments.
  const Text name = UniqueName(u"Counter");
  constexpr int kThreads = 8;
  constexpr int kIncrements = 10000;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      bool exists = false;
      Ref<SharedPropertyGroup> group = New<SharedPropertyGroupManager>()->CreatePropertyGroup(
          name, kLockSetGet, kReleaseProcess, exists);
      Ref<SharedProperty> counter = group->CreatePropertyWithValue(
          u"hits",
          [&] {
            ++made;
            return Variant(std::int32_t{0});
          },
          exists);
      for (int i = 0; i < kIncrements; ++i) {
        // Update reads and writes under one step, so 8 threads of 10000 increments must total
        // 80000.
        counter->Update([](const Variant& value) { return Variant(ToInt32(value) + 1); });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  bool exists = false;
  // Reading through the store itself shows that managers and the store share the same groups.
  Ref<SharedPropertyGroup> group = SharedPropertyStore::Instance().CreateGroup(name, exists);
  EXPECT_EQ(group->Property(u"hits")->Value(), Variant(std::int32_t{kThreads * kIncrements}));
  EXPECT_EQ(made.load(), 1);
}

}  // namespace
}  // namespace kalvune::complus
