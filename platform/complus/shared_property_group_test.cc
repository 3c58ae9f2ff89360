/*
 * These tests cover a single SharedPropertyGroup, built fresh for each test. They check the
 * `exists` flag, that names compare exactly, and that positions form their own set. They check the
 * errors for absent properties and that values round-trip. They also check the WithValue creators,
 * which make a value only for a new property, publish it only if making succeeds, and make
 * concurrent or reentrant callers wait or fail rather than see it half made. The last test drives
 * the same calls through late binding.
 */
#include "platform/complus/shared_property_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::ContainsText;
using kalvune::testing::RaisesAutomationError;

namespace kalvune::complus {
namespace {

// An object type with no behaviour, so a test can compare identities and prove a stored object is
// the same instance, not a copy.
class Marker : public Object {};

class SharedPropertyGroupTest : public ::testing::Test {
 protected:
  // The group is named "Test"; the absent-property messages must quote this name.
  Ref<SharedPropertyGroup> group_ = New<SharedPropertyGroup>(u"Test");
};

TEST_F(SharedPropertyGroupTest, CreatePropertyReportsExistsOnlyAfterTheFirstCall) {
  // Starts true so the check below proves the call wrote false rather than leaving the flag alone.
  bool exists = true;
  Ref<SharedProperty> first = group_->CreateProperty(u"Connected", exists);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(first->Value().IsEmpty()) << "a new property holds Empty";
  Ref<SharedProperty> again = group_->CreateProperty(u"Connected", exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(first, again);
  EXPECT_EQ(group_->Property(u"Connected"), first);
}

TEST_F(SharedPropertyGroupTest, NamesCompareExactlyAndPositionsAreASeparateSet) {
  bool exists = false;
  Ref<SharedProperty> lower = group_->CreateProperty(u"section", exists);
  Ref<SharedProperty> upper = group_->CreateProperty(u"Section", exists);
  EXPECT_FALSE(exists);
  EXPECT_NE(lower, upper);

  // Positions are keyed apart from names, so position 7 is not the property named "7", and -7 is a
  // different position from 7.
  Ref<SharedProperty> seven = group_->CreatePropertyByPosition(7, exists);
  EXPECT_FALSE(exists);
  EXPECT_NE(seven, group_->CreateProperty(u"7", exists));
  EXPECT_EQ(group_->PropertyByPosition(7), seven);
  EXPECT_EQ(group_->CreatePropertyByPosition(7, exists), seven);
  EXPECT_TRUE(exists);
  EXPECT_NE(group_->CreatePropertyByPosition(-7, exists), seven);
  EXPECT_FALSE(exists);
}

TEST_F(SharedPropertyGroupTest, AbsentPropertyRaises5NamingIt) {
  bool exists = false;
  group_->CreateProperty(u"Present", exists);
  // "present" differs from the stored "Present" only in case, which is enough to make it absent.
  EXPECT_THAT([&] { group_->Property(u"present"); },
              RaisesAutomationError(
                  error::kInvalidArgument, u"SharedPropertyGroup",
                  ::testing::AllOf(ContainsText(u"\"present\""), ContainsText(u"\"Test\""))));

  EXPECT_THAT(
      [&] { group_->PropertyByPosition(42); },
      RaisesAutomationError(error::kInvalidArgument, u"SharedPropertyGroup", ContainsText(u"42")));
}

TEST_F(SharedPropertyGroupTest, ValueReturnsWhatWasLastWritten) {
  bool exists = false;
  Ref<SharedProperty> property = group_->CreateProperty(u"Value", exists);
  Ref<Marker> marker = New<Marker>();
  // One value of each kind: text, boolean, 32-bit integer, double, Null and an object reference.
  const Variant values[] = {Variant(u"text"), Variant(true),   Variant(std::int32_t{-5}),
                            Variant(2.5),     Variant::Null(), Variant(marker)};
  for (const Variant& value : values) {
    property->SetValue(value);
    EXPECT_EQ(group_->Property(u"Value")->Value(), value) << ToUtf8(TypeName(value));
  }
  EXPECT_EQ(property->Value().object().get(), marker.get()) << "the same object, not a copy";
}

TEST_F(SharedPropertyGroupTest, CreatePropertyWithValuePublishesTheFirstCallersValueOnly) {
  bool exists = true;
  int made = 0;
  // Each call of make returns its own call count as text, so the stored value shows which call
  // made it: "1" for the first, "2" for the second.
  auto make = [&] {
    ++made;
    return Variant(DecimalText(made));
  };
  Ref<SharedProperty> first = group_->CreatePropertyWithValue(u"Once", make, exists);
  EXPECT_FALSE(exists);
  EXPECT_EQ(first->Value(), Variant(u"1"));
  Ref<SharedProperty> second = group_->CreatePropertyWithValue(u"Once", make, exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(second, first);
  EXPECT_EQ(made, 1) << "an existing property makes no value";

  // A property made by plain CreateProperty is not overwritten either.
  group_->CreatePropertyByPosition(3, exists);
  // Position 3 already exists with Empty, so make is not called and the value stays Empty; the
  // next call to make is therefore the second, giving "2" for position 4.
  EXPECT_TRUE(group_->CreatePropertyByPositionWithValue(3, make, exists)->Value().IsEmpty());
  EXPECT_TRUE(exists);
  EXPECT_EQ(group_->CreatePropertyByPositionWithValue(4, make, exists)->Value(), Variant(u"2"));
  EXPECT_FALSE(exists);
}

TEST_F(SharedPropertyGroupTest, FailedInitialValueLeavesThePropertyAbsent) {
  bool exists = false;
  EXPECT_THAT(
      [&] {
        // The maker raises 11. That error reaches the caller unchanged, no property is left
        // behind, and the next creation reports exists false.
        group_->CreatePropertyWithValue(
            u"Loaded", []() -> Variant { Raise(11, u"Loader", u"no luck"); }, exists);
      },
      RaisesAutomationError(11));
  EXPECT_THAT([&] { group_->Property(u"Loaded"); }, RaisesAutomationError(error::kInvalidArgument));
  Ref<SharedProperty> property = group_->CreatePropertyWithValue(
      u"Loaded", [] { return Variant(true); }, exists);
  EXPECT_FALSE(exists);
  EXPECT_EQ(property->Value(), Variant(true));
}

TEST_F(SharedPropertyGroupTest, InitialValueMayUseOtherPropertiesButNotItself) {
  bool exists = false;
  Ref<SharedProperty> property = group_->CreatePropertyWithValue(
      u"Outer",
      [&] {
        bool inner_exists = false;
        group_->CreateProperty(u"Inner", inner_exists)->SetValue(u"inner");
        return Variant(u"outer after " + ToText(group_->Property(u"Inner")->Value()));
      },
      exists);
  EXPECT_EQ(property->Value(), Variant(u"outer after inner"));

  EXPECT_THAT(
      [&] {
        // Inside its own maker, "Self" is still absent, so reading it raises kInvalidArgument
        // naming it, and the failed making leaves it absent afterwards.
        group_->CreatePropertyWithValue(
            u"Self", [&] { return group_->Property(u"Self")->Value(); }, exists);
      },
      RaisesAutomationError(error::kInvalidArgument, u"SharedPropertyGroup",
                            ContainsText(u"\"Self\"")));
  EXPECT_THAT([&] { group_->Property(u"Self"); }, RaisesAutomationError(error::kInvalidArgument));
}

TEST_F(SharedPropertyGroupTest, ReaderWaitsForAValueBeingMade) {
  // The two promises hold the maker inside its value function until both readers have been
  // started.
  std::promise<void> making_started;
  std::promise<void> may_finish;
  std::thread maker([&] {
    bool exists = false;
    group_->CreatePropertyWithValue(
        u"Slow",
        [&] {
          making_started.set_value();
          may_finish.get_future().wait();
          return Variant(u"made");
        },
        exists);
  });
  making_started.get_future().wait();
  // Neither reader may see the property absent or empty while its value is being made.
  auto read = std::async(std::launch::async, [&] { return group_->Property(u"Slow")->Value(); });
  auto create = std::async(std::launch::async, [&] {
    bool exists = false;
    Variant value = group_->CreateProperty(u"Slow", exists)->Value();
    return std::make_pair(exists, value);
  });
  // Give the readers time to reach the property; their results do not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  may_finish.set_value();
  maker.join();
  // Both readers get the finished value. The CreateProperty caller also reports exists true,
  // because the maker's call was the one that created the property.
  EXPECT_EQ(read.get(), Variant(u"made"));
  auto [exists, value] = create.get();
  EXPECT_TRUE(exists);
  EXPECT_EQ(value, Variant(u"made"));
}

TEST_F(SharedPropertyGroupTest, ConcurrentCreatorsGetOnePropertyAndOneValue) {
  constexpr int kThreads = 8;
  std::atomic<int> made{0};
  std::atomic<int> created{0};
  // The latch releases all eight threads at once so their calls overlap.
  std::latch start(kThreads);
  std::vector<Ref<SharedProperty>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      bool exists = true;
      seen[t] = group_->CreatePropertyWithValue(
          u"Counter",
          [&] {
            ++made;
            return Variant(Ref<Object>(New<Marker>()));
          },
          exists);
      if (!exists) ++created;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Exactly one maker call and one creator, and every thread holds the same property and the same
  // Marker object.
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(created.load(), 1);
  for (const Ref<SharedProperty>& property : seen) {
    EXPECT_EQ(property, seen[0]);
    EXPECT_EQ(property->Value().object(), seen[0]->Value().object());
  }
}

TEST_F(SharedPropertyGroupTest, AnswersLateBoundCallsWritingExistsBack) {
  std::vector<Variant> args{Variant(u"Late"), Variant(true)};
  // Member names match without regard to case, and the exists argument is written back into
  // args[1].
  Variant created = CallMember(group_, u"createproperty", args);
  EXPECT_EQ(args[1], Variant(false));
  PutMember(ToObject(created), u"value", Variant(u"v"));
  EXPECT_EQ(GetMember(group_->Property(u"Late"), u"Value"), Variant(u"v"));

  args = {Variant(u"Late"), Variant(false)};
  EXPECT_EQ(ToObject(CallMember(group_, u"CreateProperty", args)), ToObject(created));
  EXPECT_EQ(args[1], Variant(true));

  // The position is passed as a 16-bit integer and later looked up as Variant(9), and both reach
  // the same property.
  args = {Variant(std::int16_t{9}), Variant()};
  Variant positioned = CallMember(group_, u"CreatePropertyByPosition", args);
  EXPECT_EQ(args[1], Variant(false));
  // PutMemberRef stores an object reference in Value; reading it back yields that same object.
  PutMemberRef(ToObject(positioned), u"Value", Variant(ToObject(created)));
  EXPECT_EQ(GetMember(ToObject(GetMember(group_, u"PropertyByPosition", {Variant(9)})), u"Value")
                .object(),
            ToObject(created));

  EXPECT_EQ(ToObject(GetMember(group_, u"Property", {Variant(u"Late")})), ToObject(created));
  EXPECT_THAT([&] { GetMember(group_, u"Property", {Variant(u"late")}); },
              RaisesAutomationError(error::kInvalidArgument));
  // Property can be read but not assigned, so a put raises kNoSuchMember.
  EXPECT_THAT([&] { PutMember(group_, u"Property", Variant(1), {Variant(u"Late")}); },
              RaisesAutomationError(error::kNoSuchMember));
}

}  // namespace
}  // namespace kalvune::complus
