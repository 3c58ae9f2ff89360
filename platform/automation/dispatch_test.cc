/*
 * Tests Ref lifetimes and casts, then late binding through MemberTable. Tracked writes its name to
 * a shared log when it is destroyed, so the log shows when and in which order references ended.
 * Sample registers one fixed-arity method, one variadic method and one indexed property, and
 * remembers the last call kind. The tests drive it through CallMember, GetMember, PutMember and
 * PutMemberRef with names in mixed case.
 */
#include "platform/automation/dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/automation/automation_testing.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

// Records its own end in a shared log, to test when and in which order objects are released.
class Tracked : public Object {
 public:
  // The log is held by reference, so it must outlive every Tracked that writes to it.
  Tracked(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~Tracked() override { log_.push_back(name_); }
  Text TypeName() const override { return u"Tracked"; }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

class Other : public Object {};

TEST(RefTest, AnObjectEndsWithItsLastReference) {
  std::vector<std::string> log;
  Ref<Tracked> first = New<Tracked>(log, "a");
  Ref<Tracked> copy = first;
  // The copy still holds "a", so resetting the first reference ends nothing.
  first.reset();
  EXPECT_TRUE(log.empty());
  Ref<Tracked> moved = std::move(copy);
  // Moving leaves the source Ref empty and adds no reference.
  EXPECT_FALSE(copy);
  EXPECT_TRUE(log.empty());
  moved = New<Tracked>(log, "b");  // assigning releases the object held before
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  {
    // Converting to Ref<Object> adds a reference, so "b" survives the reset below until this block
    // closes.
    Ref<Object> as_base = moved;
    moved.reset();
    EXPECT_EQ(log.size(), 1u);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST(RefTest, ReleaseOrderIsTheOrderOfTheResets) {
  std::vector<std::string> log;
  Ref<Tracked> source = New<Tracked>(log, "source");
  Ref<Tracked> parser = New<Tracked>(log, "parser");
  source.reset();
  parser.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"source", "parser"}));
}

// A default Ref is Nothing; member access, dereference and Cast each raise 91 through the checked
// paths.
TEST(RefTest, ReachingThroughNothingRaises91) {
  const Ref<Tracked> nothing;
  EXPECT_THAT([&] { nothing->TypeName(); }, RaisesAutomationError(error::kObjectNotSet));
  EXPECT_THAT([&] { *nothing; }, RaisesAutomationError(error::kObjectNotSet));
  EXPECT_THAT([&] { Cast<Tracked>(Ref<Object>()); }, RaisesAutomationError(error::kObjectNotSet));
}

TEST(RefTest, CastChecksTheClass) {
  std::vector<std::string> log;
  const Ref<Object> object = New<Tracked>(log, "x");
  EXPECT_EQ(Cast<Tracked>(object).get(), object.get());
  // As answers an empty Ref for a wrong class, while Cast raises 13.
  EXPECT_FALSE(object.As<Other>());
  EXPECT_THAT([&] { Cast<Other>(object); }, RaisesAutomationError(error::kTypeMismatch));
}

// A class with one member of each kind, recording how it was called.
class Sample : public Object {
 public:
  Variant Invoke(TextView member, CallKind kind, Arguments args) override {
    // The table is built once, on the first Invoke, and shared by every Sample.
    static const MemberTable<Sample> kMembers = [] {
      MemberTable<Sample> table;
      table
          .Method(u"Swap", 2,
                  [](Sample&, CallKind, Arguments args) {
                    // args views the caller's vector, so this swap is what
                    // ArgumentsPassedByReferenceComeBackChanged sees.
                    std::swap(args[0], args[1]);
                    return Variant(u"swapped");
                  })
          .Method(u"Sum", -1,
                  [](Sample&, CallKind, Arguments args) {
                    std::int32_t sum = 0;
                    // Arity -1 skips the count check, so zero arguments give 0 and {1, 2, 3} gives
                    // 6.
                    for (const Variant& arg : args) sum += ToInt32(arg);
                    return Variant(sum);
                  })
          .Property(u"Cell", 1, [](Sample& self, CallKind kind, Arguments args) {
            self.last_kind = kind;
            // A read answers the stored text followed by its index: "object" + "+suffix" gives
            // "object+suffix".
            if (kind == CallKind::kPropertyGet) return Variant(self.cell + ToText(args[0]));
            // On a write the index is args[0] and the value is args[1].
            self.cell = ToText(args[1]);
            return Variant();
          });
      return table;
    }();
    return kMembers.Invoke(*this, member, kind, args);
  }

  Text cell;
  CallKind last_kind = CallKind::kMethod;
};

TEST(DispatchTest, ArgumentsPassedByReferenceComeBackChanged) {
  const Ref<Object> sample = New<Sample>();
  std::vector<Variant> args{1, u"two"};
  EXPECT_EQ(CallMember(sample, u"swap", args), Variant(u"swapped"));
  EXPECT_EQ(args[0], Variant(u"two"));
  EXPECT_EQ(args[1], Variant(1));
  EXPECT_EQ(CallMember(sample, u"SUM", {1, 2, 3}), Variant(6));
  // With no arguments the default empty span is used, and Sum answers 0.
  EXPECT_EQ(CallMember(sample, u"Sum"), Variant(0));
}

TEST(DispatchTest, PropertiesTakeTheValueLast) {
  const Ref<Sample> sample = New<Sample>();
  PutMember(sample, u"Cell", u"value", {u"index"});
  EXPECT_EQ(sample->cell, u"value");
  EXPECT_EQ(sample->last_kind, CallKind::kPropertyPut);
  // The lowercase name reaches the same property, and the kind tells Set from Let.
  PutMemberRef(sample, u"cell", u"object", {u"i"});
  EXPECT_EQ(sample->last_kind, CallKind::kPropertyPutRef);
  EXPECT_EQ(GetMember(sample, u"CELL", {u"+suffix"}), Variant(u"object+suffix"));
  EXPECT_EQ(sample->last_kind, CallKind::kPropertyGet);
}

TEST(DispatchTest, MemberErrors) {
  const Ref<Object> sample = New<Sample>();
  const Ref<Object> nothing;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::int32_t error;
  };
  // A write to a method raises 438, because the kind is checked before the count. "index missing"
  // sends 0 arguments where 1 is expected. "write without index" sends 1 where 2 are expected.
  const std::vector<Case> cases = {
      {"unknown member", [&] { CallMember(sample, u"Missing"); }, error::kNoSuchMember},
      {"write to a method", [&] { PutMember(sample, u"Sum", 1); }, error::kNoSuchMember},
      {"too few", [&] { CallMember(sample, u"Swap", {1}); }, error::kWrongArgumentCount},
      {"index missing", [&] { GetMember(sample, u"Cell"); }, error::kWrongArgumentCount},
      {"write without index", [&] { PutMember(sample, u"Cell", 1); }, error::kWrongArgumentCount},
      {"call on nothing", [&] { CallMember(nothing, u"Sum"); }, error::kObjectNotSet},
      {"get on nothing", [&] { GetMember(nothing, u"Cell", {1}); }, error::kObjectNotSet},
      {"put on nothing", [&] { PutMember(nothing, u"Cell", 1, {1}); }, error::kObjectNotSet},
      {"plain object", [] { CallMember(New<Object>(), u"Anything"); }, error::kNoSuchMember},
  };
  for (const Case& c : cases) EXPECT_THAT(c.call, RaisesAutomationError(c.error)) << c.what;
}

TEST(DispatchTest, NoSuchMemberNamesTheMember) {
  try {
    GetMember(New<Sample>(), u"FRptGroupID");
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), error::kNoSuchMember);
    // The member name is appended after the standard text, which must stand at position 0.
    EXPECT_NE(e.description().find(u"FRptGroupID"), Text::npos);
    EXPECT_EQ(e.description().find(u"Object doesn't support this property or method"), 0u);
  }
}

TEST(DispatchTest, DefaultTypeNameIsObject) { EXPECT_EQ(New<Object>()->TypeName(), u"Object"); }

}  // namespace
}  // namespace kalvune
