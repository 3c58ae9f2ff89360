/*
 * Checks the type library built from the class table: its name and version, each interface's
 * members with their parameter and result types in table order, which classes can be created and
 * have ProgIDs, and which parameters carry the property-string role. Describe flattens each member
 * into one string, so a whole interface can be compared as a list. The numbers in those strings
 * are VarType values.
 */
#include "shell/type_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvune {
namespace {

// "Name(kind:param type,...)->result" for each member, in table order.
std::vector<std::string> Describe(const com::Interface& interface) {
  std::vector<std::string> lines;
  for (const com::Member& member : interface.members) {
    std::string line = ToUtf8(member.name);
    // The kind is written as method, get or put; parameters and the result follow as VarType
    // numbers.
    line += member.kind == com::MemberKind::kMethod        ? "(method"
            : member.kind == com::MemberKind::kPropertyGet ? "(get"
                                                           : "(put";
    for (const com::Parameter& param : member.params) {
      line += ":" + ToUtf8(param.name) + " " + std::to_string(static_cast<int>(param.type));
    }
    // A member without a result shows 0.
    line += ")->" + std::to_string(static_cast<int>(member.result));
    lines.push_back(line);
  }
  return lines;
}

TEST(TypeLibraryTest, InterfacesListTheirMembersInTableOrder) {
  const com::TypeLibrary& library = KalvuneTypeLibrary();
  EXPECT_EQ(library.name, u"Kalvune");
  EXPECT_EQ(library.major, 1);
  EXPECT_EQ(library.minor, 0);
  // There are three interfaces, one for each class, CZB included.
  ASSERT_EQ(library.interfaces.size(), 3u);
  // VarType numbers: 3 Long, 8 String, 12 Variant, 0 none.
  EXPECT_EQ(Describe(*library.FindInterface(u"_CUserZBInfo")),
            (std::vector<std::string>{
                "GetUserZB(method:sDsn 8:UserID 3)->12",
                "GetUserZBHTML(method:sDsn 8:UserID 3)->12",
                "GetZBResult(method:sDsn 8:ZBID 3)->12",
                "GetZBHTML(method:sDsn 8)->8",
            }));
  // _CZB pairs a get and a put for each of its six properties; each put takes vNewValue of the
  // property's type and returns nothing.
  EXPECT_EQ(Describe(*library.FindInterface(u"_CZB")), (std::vector<std::string>{
                                                           "ID(get)->3",
                                                           "ID(put:vNewValue 3)->0",
                                                           "Name(get)->8",
                                                           "Name(put:vNewValue 8)->0",
                                                           "Description(get)->8",
                                                           "Description(put:vNewValue 8)->0",
                                                           "Style(get)->3",
                                                           "Style(put:vNewValue 3)->0",
                                                           "Formular(get)->8",
                                                           "Formular(put:vNewValue 8)->0",
                                                           "ClassID(get)->3",
                                                           "ClassID(put:vNewValue 3)->0",
                                                       }));
  EXPECT_EQ(Describe(*library.FindInterface(u"_CZBResult")),
            (std::vector<std::string>{"GetZBResult(method:sDsn 8:ZBID 3)->12"}));
}

TEST(TypeLibraryTest, OnlyTheTwoPublicClassesAreCreatable) {
  const com::TypeLibrary& library = KalvuneTypeLibrary();
  // CZB is in the library but cannot be created and has an empty ProgID, so no ProgID leads to its
  // interface.
  ASSERT_EQ(library.classes.size(), 3u);
  EXPECT_TRUE(library.FindClass(u"CUserZBInfo")->creatable);
  EXPECT_TRUE(library.FindClass(u"CZBResult")->creatable);
  EXPECT_FALSE(library.FindClass(u"CZB")->creatable);
  EXPECT_EQ(library.FindClass(u"CZB")->prog_id, u"");
  // ProgID lookup ignores case.
  EXPECT_EQ(library.InterfaceOfProgId(u"kalvune.cuserzbinfo")->name, u"_CUserZBInfo");
  EXPECT_EQ(library.InterfaceOfProgId(u"Kalvune.CZBResult")->name, u"_CZBResult");
  EXPECT_EQ(library.InterfaceOfProgId(u"Kalvune.CZB"), nullptr);
}

// The host finds the argument it checks against its allow-list by this role: every connection-
// property string of the component carries it, and nothing else does.
TEST(TypeLibraryTest, ThePropertyStringParametersCarryTheirRole) {
  int property_strings = 0;
  for (const com::Interface& interface : KalvuneTypeLibrary().interfaces) {
    for (const com::Member& member : interface.members) {
      for (const com::Parameter& param : member.params) {
        const bool marked = param.role == com::ParameterRole::kPropertyString;
        // The role must go exactly with the parameters named sDsn.
        EXPECT_EQ(marked, param.name == u"sDsn") << ToUtf8(interface.name + u"." + member.name);
        property_strings += marked ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(property_strings, 5);  // four methods of _CUserZBInfo, one of _CZBResult
}

}  // namespace
}  // namespace kalvune
