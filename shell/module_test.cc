// The module Kalvune as a host sees it: registered by path, created by ProgID, called late-bound.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/automation/automation_testing.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/com/module_library.h"
#include "platform/com/temporary_registry.h"
#include "shell/component_classes.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/test_databases.h"

using kalvune::testing::HasFailureCode;
using kalvune::testing::RaisesAutomationError;

namespace kalvune {
namespace {

// The path is made canonical once, so the value the module is registered under is also the value
// the registry entries are expected to hold.
const std::string kModulePath = std::filesystem::canonical(KALVUNE_MODULE_PATH).string();

class ModuleTest : public ::testing::Test {
 protected:
  // Each test gets a temporary registry, and the tests read its contents back through its path.
  com::TemporaryRegistry registry_;
};

TEST_F(ModuleTest, RegistersBothCreatableClassesAsApartment) {
  com::RegisterModule(kModulePath);
  // There is one tab-separated line per creatable class, with ProgID, class id, threading model
  // and module path; CZB gets no line, and unregistering leaves the registry empty.
  EXPECT_EQ(com::Contents(registry_.path()),
            "Kalvune.CUserZBInfo\t" + ToUtf8(kUserZBInfoClassId) + "\tApartment\t" + kModulePath +
                "\nKalvune.CZBResult\t" + ToUtf8(kZBResultClassId) + "\tApartment\t" + kModulePath +
                "\n");
  com::UnregisterModule(kModulePath);
  EXPECT_EQ(com::Contents(registry_.path()), "");
}

TEST_F(ModuleTest, CreatesTheClassesByProgIdAndNeverCZB) {
  com::RegisterModule(kModulePath);
  com::ModuleLibrary& module = com::ModuleLibrary::Load(kModulePath);
  {
    // ProgID lookup ignores case, since lower-case and upper-case spellings both create their
    // classes.
    Ref<Object> info = com::CreateObject(u"kalvune.cuserzbinfo");
    Ref<Object> result = com::CreateObject(u"KALVUNE.CZBRESULT");
    EXPECT_EQ(info->TypeName(), u"CUserZBInfo");
    EXPECT_EQ(result->TypeName(), u"CZBResult");
    // While info and result are alive the module refuses to unload; once the block releases them
    // it may.
    EXPECT_FALSE(module.CanUnloadNow());

    // Late-bound, through the module: the argument check's error with its failure code.
    EXPECT_THAT(
        [&] {
          // The raised error's number is the failure code read as a signed 32-bit value, with the
          // source Server.
          CallMember(info, u"GetUserZB", {Variant(u"Language=CHS"), Variant(std::int32_t{-1})});
        },
        RaisesAutomationError(
            ::testing::AllOf(static_cast<std::int32_t>(0x800403EAu), HasFailureCode(0x800403EAu)),
            u"Server", u"UserID < 0"));
  }
  EXPECT_TRUE(module.CanUnloadNow());
  // CZB has no class-table entry, so it cannot be created by ProgID even while the module is
  // registered.
  EXPECT_THAT([] { com::CreateObject(u"Kalvune.CZB"); },
              RaisesAutomationError(error::kCannotCreateObject));

  com::UnregisterModule(kModulePath);
  // After unregistering, even the creatable classes can no longer be created.
  EXPECT_THAT([] { com::CreateObject(u"Kalvune.CUserZBInfo"); },
              RaisesAutomationError(error::kCannotCreateObject));
}

// DllCanUnloadNow counts every object of the module, not only those its factories made: the CZB
// records that GetUserZB hands out run the module's code as long as they live.
TEST_F(ModuleTest, RecordsHandedOutKeepTheModuleLoaded) {
  // The demo data gives user 1 groups, so GetUserZB returns at least one CZB record.
  testing::TempSqliteDatabase database({.load_schema = true, .load_demo_data = true});
  com::RegisterModule(kModulePath);
  com::ModuleLibrary& module = com::ModuleLibrary::Load(kModulePath);
  Variant groups;
  {
    Ref<Object> info = com::CreateObject(u"Kalvune.CUserZBInfo");
    groups = CallMember(info, u"GetUserZB",
                        {Variant(u"Language=CHS;ConnectString={" + database.ConnectString() + u"}"),
                         Variant(std::int32_t{1})});
  }
  ASSERT_GT(ToInt32(GetMember(ToObject(groups), u"Count")), 0);
  // The CUserZBInfo object is already released here, but the collection of CZB records still holds
  // the module.
  EXPECT_FALSE(module.CanUnloadNow());
  // Assigning an empty Variant drops the last reference to the collection and, with it, to its
  // records.
  groups = Variant();
  EXPECT_TRUE(module.CanUnloadNow());
  com::UnregisterModule(kModulePath);
}

}  // namespace
}  // namespace kalvune
