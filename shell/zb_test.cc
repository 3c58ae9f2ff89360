/*
 * Checks that a new CZB record starts at zero and empty, and that late-bound writes store values
 * converted to each property's type, where the typed getters see them. It also checks that bad
 * writes and unknown names raise without changing the record.
 */
#include "shell/zb.h"

#include <gtest/gtest.h>

#include "platform/automation/error.h"

namespace kalvune {
namespace {

TEST(ZBTest, NewRecordIsZeroAndEmpty) {
  const Ref<CZB> zb = New<CZB>();
  EXPECT_EQ(zb->ID(), 0);
  EXPECT_EQ(zb->Name(), u"");
  EXPECT_EQ(zb->Description(), u"");
  EXPECT_EQ(zb->Style(), 0);
  EXPECT_EQ(zb->Formular(), u"");
  EXPECT_EQ(zb->ClassID(), 0);
}

TEST(ZBTest, LateBoundPropertiesStoreConvertedCopies) {
  struct Case {
    const char16_t* property;
    Variant written;
    Variant read;
  };
  // Member names match without regard to case (id, CLASSID). Conversions follow the automation
  // rules, so 2.5 reads back as 2, the number 5 as the text "5", and true as -1.
  const Case cases[] = {
      {u"ID", Variant(u"12"), Variant(std::int32_t{12})},
      {u"id", Variant(2.5), Variant(std::int32_t{2})},
      {u"Name", Variant(std::int32_t{5}), Variant(u"5")},
      {u"Description", Variant(u"收入 合计"), Variant(u"收入 合计")},
      {u"Style", Variant(std::int16_t{4}), Variant(std::int32_t{4})},
      {u"Formular", Variant(u"ZB(\"a\")+1"), Variant(u"ZB(\"a\")+1")},
      {u"CLASSID", Variant(true), Variant(std::int32_t{-1})},
  };
  for (const Case& c : cases) {
    const Ref<CZB> zb = New<CZB>();
    PutMember(zb, c.property, c.written);
    EXPECT_EQ(GetMember(zb, c.property), c.read) << ToUtf8(c.property);
  }
}

TEST(ZBTest, TypedAndLateBoundAccessSeeTheSameStorage) {
  const Ref<CZB> zb = New<CZB>();
  zb->SetName(u"Revenue");
  zb->SetStyle(5);
  EXPECT_EQ(GetMember(zb, u"Name"), Variant(u"Revenue"));
  EXPECT_EQ(GetMember(zb, u"Style"), Variant(std::int32_t{5}));
  PutMember(zb, u"Formular", Variant(u"1/2"));
  EXPECT_EQ(zb->Formular(), u"1/2");
}

TEST(ZBTest, BadWritesAndUnknownMembersRaise) {
  const Ref<CZB> zb = New<CZB>();
  // Yields the raised error's number, or 0 when the action raises nothing.
  const auto number_of = [&](auto action) {
    try {
      action();
    } catch (const AutomationError& e) {
      return e.number();
    }
    return 0;
  };
  EXPECT_EQ(number_of([&] { PutMember(zb, u"ID", Variant(u"x")); }), error::kTypeMismatch);
  EXPECT_EQ(number_of([&] { PutMember(zb, u"Name", Variant::Null()); }), error::kInvalidUseOfNull);
  EXPECT_EQ(number_of([&] { GetMember(zb, u"Value"); }), error::kNoSuchMember);
  // The failed ID write left the field unchanged.
  EXPECT_EQ(zb->ID(), 0);
}

}  // namespace
}  // namespace kalvune
