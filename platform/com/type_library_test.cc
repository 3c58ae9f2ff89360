/*
 * Checks how a TypeLibrary is searched: classes by ProgID, interfaces by name and members by name
 * and kind. Each test builds a fresh library from ShopLibrary, so one test's changes to it, such
 * as giving CItem a ProgID, reach no other test. Name lookups ignore letter case. Finders answer
 * pointers into the library's own vectors, so tests compare them by address.
 */
#include "platform/com/type_library.h"

#include <gtest/gtest.h>

namespace kalvune::com {
namespace {

// A made-up library: a creatable Shop with a method and a read/write property, and an Item record
// that only the library itself creates.
TypeLibrary ShopLibrary() {
  Interface shop{u"_Shop",
                 {
                     {u"Price",
                      MemberKind::kMethod,
                      {{u"sItem", VarType::kText}, {u"Count", VarType::kInt32}},
                      VarType::kVariant},
                     {u"Owner", MemberKind::kPropertyGet, {}, VarType::kText},
                     {u"Owner", MemberKind::kPropertyPut, {{u"vNewValue", VarType::kText}}},
                     {u"Close", MemberKind::kMethod, {}},
                 }};
  // _Item has only the ID property, one read and one write entry.
  Interface item{u"_Item",
                 {
                     {u"ID", MemberKind::kPropertyGet, {}, VarType::kInt32},
                     {u"ID", MemberKind::kPropertyPut, {{u"vNewValue", VarType::kInt32}}},
                 }};
  // A library named Shop, version 2.1, with the two interfaces above. CShop is creatable under the
  // ProgID Shop.CShop with _Shop as its default interface. CItem has an empty ProgID and is not
  // creatable.
  return TypeLibrary{u"Shop",
                     2,
                     1,
                     {shop, item},
                     {{u"CShop", u"Shop.CShop", u"_Shop", true}, {u"CItem", u"", u"_Item", false}}};
}

TEST(TypeLibrary, FindsTheDefaultInterfaceOfACreatableClassByProgId) {
  TypeLibrary library = ShopLibrary();
  // The three spellings differ only in letter case, and each must lead to _Shop.
  for (TextView prog_id : {u"Shop.CShop", u"shop.cshop", u"SHOP.CSHOP"}) {
    const Interface* found = library.InterfaceOfProgId(prog_id);
    ASSERT_NE(found, nullptr) << ToUtf8(prog_id);
    EXPECT_EQ(found->name, u"_Shop");
  }
  EXPECT_EQ(library.InterfaceOfProgId(u"Shop.CItem"), nullptr);
  // CItem's ProgID is the empty string, but an empty query still matches no class.
  EXPECT_EQ(library.InterfaceOfProgId(u""), nullptr)
      << "a class without ProgID is not found by one";
  EXPECT_EQ(library.InterfaceOfProgId(u"Shop.Other"), nullptr);
  ASSERT_NE(library.FindClass(u"citem"), nullptr);
  EXPECT_FALSE(library.FindClass(u"citem")->creatable);
  // FindInterface answers the element of `interfaces` itself, so "_ITEM" must give the address of
  // the second entry.
  EXPECT_EQ(library.FindInterface(u"_ITEM"), &library.interfaces[1]);
}

// FindClassByProgId finds the class by its ProgID, but InterfaceOfProgId also needs the class to
// be creatable.
TEST(TypeLibrary, NonCreatableClassIsNotReachedEvenWithAProgId) {
  TypeLibrary library = ShopLibrary();
  library.classes[1].prog_id = u"Shop.CItem";
  EXPECT_NE(library.FindClassByProgId(u"Shop.CItem"), nullptr);
  EXPECT_EQ(library.InterfaceOfProgId(u"Shop.CItem"), nullptr);
}

// With no kind given, FindMember answers the first member of that name in table order. With a
// kind, only a member of that kind matches.
TEST(TypeLibrary, FindsMembersWithoutRegardToCaseAndByKind) {
  TypeLibrary library = ShopLibrary();
  const Interface& shop = library.interfaces[0];
  struct Case {
    TextView name;
    std::optional<MemberKind> kind;
    int expected_index;  // -1: absent
  };
  const Case cases[] = {
      {u"price", std::nullopt, 0},
      {u"PRICE", MemberKind::kMethod, 0},
      {u"Price", MemberKind::kPropertyGet, -1},
      {u"owner", std::nullopt, 1},  // the read comes first in the table
      {u"Owner", MemberKind::kPropertyGet, 1},
      {u"oWnEr", MemberKind::kPropertyPut, 2},
      {u"Owner", MemberKind::kMethod, -1},
      {u"Open", std::nullopt, -1},
  };
  for (const Case& c : cases) {
    const Member* found = shop.FindMember(c.name, c.kind);
    // An index of -1 stands for "no match", so the expected result is then nullptr.
    const Member* expected = c.expected_index < 0 ? nullptr : &shop.members[c.expected_index];
    EXPECT_EQ(found, expected) << ToUtf8(c.name);
  }
  const Member* price = shop.FindMember(u"Price");
  ASSERT_NE(price, nullptr);
  ASSERT_EQ(price->params.size(), 2u);
  EXPECT_EQ(price->params[1].name, u"Count");
  EXPECT_EQ(price->params[1].type, VarType::kInt32);
  EXPECT_EQ(shop.FindMember(u"Close")->result, VarType::kEmpty);
}

}  // namespace
}  // namespace kalvune::com
