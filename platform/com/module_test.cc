/*
 * Tests a real module shared library that serves one Greeter class, together with the host-side
 * calls around it. These cover RegisterModule and UnregisterModule editing the registry file,
 * creation by ProgID through the registry, live-object and lock counting behind DllCanUnloadNow,
 * and one load per file. They also cover the raw DllGetClassObject contract and the 429 and
 * registration errors. Each test works against a TemporaryRegistry, so the expected file contents
 * are exactly the lines that the test caused to be written. ModuleLibrary::Load returns the same
 * loaded module in every test.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/automation/automation_testing.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/com/module_library.h"
#include "platform/com/registry_file.h"
#include "platform/com/temporary_registry.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::ContainsText;
using kalvune::testing::RaisesAutomationError;
using ::testing::_;
using ::testing::Ne;

namespace kalvune::com {
namespace {

// Canonical, because the module records the realpath of its own file, and the tests compare
// against that exact string.
const std::string kModulePath = std::filesystem::canonical(KALVUNE_TEST_MODULE_PATH).string();
constexpr char16_t kProgId[] = u"KalvuneTest.Greeter";
constexpr char16_t kClassId[] = u"{6F1D2C3B-8A4E-4B7D-9C21-3E5F7A9B0D12}";

class ModuleTest : public ::testing::Test {
 protected:
  TemporaryRegistry registry_;
  // One registry line: ProgID, class id, threading model and module path, separated by tabs and
  // ended by a newline.
  const std::string greeter_line_ =
      "KalvuneTest.Greeter\t{6F1D2C3B-8A4E-4B7D-9C21-3E5F7A9B0D12}\tApartment\t" + kModulePath +
      "\n";
};

TEST_F(ModuleTest, RegisterWritesExactlyTheModulesClassAndKeepsOtherLines) {
  // A line written before the module registers must stay unchanged and ahead of the module's line
  // through registering and unregistering.
  RegistryFile().Add({ClassInfo{u"Other.Class", u"{1}", u"Apartment", "/lib/other.so"}});
  RegisterModule(kModulePath);
  EXPECT_EQ(Contents(registry_.path()),
            "Other.Class\t{1}\tApartment\t/lib/other.so\n" + greeter_line_);
  // Registering again replaces the line rather than adding one.
  RegisterModule(kModulePath);
  EXPECT_EQ(Contents(registry_.path()),
            "Other.Class\t{1}\tApartment\t/lib/other.so\n" + greeter_line_);

  // Unregistering removes only the module's own line.
  UnregisterModule(kModulePath);
  EXPECT_EQ(Contents(registry_.path()), "Other.Class\t{1}\tApartment\t/lib/other.so\n");
}

TEST_F(ModuleTest, CreatesARegisteredClassByProgIdInAnotherCaseUntilUnregistered) {
  // Before registration nothing answers this ProgID, either in process or in the file, so creation
  // raises 429.
  EXPECT_THAT([] { CreateObject(u"kalvunetest.greeter"); },
              RaisesAutomationError(error::kCannotCreateObject));
  RegisterModule(kModulePath);
  // Find finds the class in the registry file, since nothing of the module is registered in
  // process.
  std::optional<ClassInfo> info = ClassRegistry::Instance().Find(u"KALVUNETEST.GREETER");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->class_id, kClassId);
  EXPECT_EQ(info->module_path, kModulePath);

  Ref<Object> greeter = CreateObject(u"kalvunetest.GREETER");
  EXPECT_EQ(greeter->TypeName(), u"Greeter");
  // The member is called as greet here and as Greet below, and both reach the same method.
  EXPECT_EQ(ToText(CallMember(greeter, u"greet", {Variant(u"Welt")})), u"Hello, Welt");

  UnregisterModule(kModulePath);
  EXPECT_THAT([] { CreateObject(kProgId); }, RaisesAutomationError(error::kCannotCreateObject));
  // An object made before unregistering still works: the module stays loaded.
  EXPECT_EQ(ToText(CallMember(greeter, u"Greet", {Variant(u"again")})), u"Hello, again");
}

TEST_F(ModuleTest, CanUnloadOnlyWithoutLiveObjectsOrLocks) {
  RegisterModule(kModulePath);
  ModuleLibrary& module = ModuleLibrary::Load(kModulePath);
  // Registering runs the module's code but leaves no object alive and no lock held, so the module
  // reports that it can unload.
  EXPECT_TRUE(module.CanUnloadNow());
  {
    Ref<Object> first = CreateObject(kProgId);
    Ref<Object> second = CreateObject(kProgId);
    EXPECT_FALSE(module.CanUnloadNow());
    // Releasing one of the two objects still leaves the other one alive.
    first.reset();
    EXPECT_FALSE(module.CanUnloadNow());
  }
  EXPECT_TRUE(module.CanUnloadNow());

  // A held factory counts as a live object, because each module class factory holds a token of the
  // module's object counter.
  Ref<ClassFactory> factory = module.GetClassObject(kClassId);
  EXPECT_FALSE(module.CanUnloadNow()) << "a held factory can still run the module's code";
  factory->LockServer(true);
  factory.reset();
  EXPECT_FALSE(module.CanUnloadNow()) << "a lock keeps the module";
  // Locks are counted on the server, not per factory, so a fresh factory can release the lock
  // taken through the old one; that temporary factory is released at the end of the statement.
  module.GetClassObject(kClassId)->LockServer(false);
  EXPECT_TRUE(module.CanUnloadNow());
}

TEST_F(ModuleTest, SameFileGivesTheSameLoadedModule) {
  // A '.' component spells the same file differently; realpath maps both spellings to one key, so
  // Load returns the same object and reports the canonical path.
  const std::string roundabout = (std::filesystem::path(kModulePath).parent_path() / "." /
                                  std::filesystem::path(kModulePath).filename())
                                     .string();
  EXPECT_EQ(&ModuleLibrary::Load(roundabout), &ModuleLibrary::Load(kModulePath));
  EXPECT_EQ(ModuleLibrary::Load(roundabout).path(), kModulePath);
}

TEST_F(ModuleTest, EntryPointsHonourTheirContract) {
  ModuleLibrary::Load(kModulePath);
  // RTLD_NOLOAD only returns a handle to the library that is already loaded; it adds a reference
  // that the dlclose at the end drops.
  void* handle = ::dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto get_class_object =
      reinterpret_cast<GetClassObjectFunction>(::dlsym(handle, kGetClassObjectSymbol));
  ASSERT_NE(get_class_object, nullptr);

  // Starting from a non-null dummy shows that a failed lookup writes null into the out-pointer
  // instead of leaving it untouched.
  ClassFactory* factory = reinterpret_cast<ClassFactory*>(&handle);  // must be overwritten
  EXPECT_EQ(get_class_object(u"{00000000-0000-0000-0000-000000000000}", &factory),
            result::kClassNotAvailable);
  EXPECT_EQ(factory, nullptr);
  // A null out-pointer is rejected before any class id is compared.
  EXPECT_EQ(get_class_object(kClassId, nullptr), result::kNullPointer);

  // Class ids compare without regard to case; the caller owns the one reference handed out.
  ASSERT_EQ(get_class_object(u"{6f1d2c3b-8a4e-4b7d-9c21-3e5f7a9b0d12}", &factory), result::kOk);
  ASSERT_NE(factory, nullptr);
  Ref<Object> greeter = factory->CreateInstance();
  // The caller's one reference is dropped here, and the greeter it created keeps working
  // afterwards.
  factory->Release();
  EXPECT_EQ(ToText(CallMember(greeter, u"Greet", {Variant(u"you")})), u"Hello, you");
  ::dlclose(handle);  // drops only the reference taken above
}

TEST_F(ModuleTest, UnknownClassIdAndUnloadableFilesRaise429) {
  // An unknown class id raises 429 rather than returning a null factory.
  EXPECT_THAT([] { ModuleLibrary::Load(kModulePath).GetClassObject(u"{none}"); },
              RaisesAutomationError(error::kCannotCreateObject));

  // A registry line that points at a file that is no module.
  const std::filesystem::path not_a_module = registry_.folder() / "not_a_module.so";
  // The file exists, so realpath succeeds and dlopen is what fails; the 429 message names the
  // module's path.
  std::ofstream(not_a_module) << "plain text";
  RegistryFile().Add({ClassInfo{u"Broken.Class", u"{2}", u"Apartment", not_a_module.string()}});
  EXPECT_THAT([] { CreateObject(u"Broken.Class"); },
              RaisesAutomationError(error::kCannotCreateObject, _,
                                    ContainsText(FromUtf8(not_a_module.string()))));
  // RegisterModule fails while loading, before any entry point runs, with the same 429.
  EXPECT_THAT([&] { RegisterModule(not_a_module.string()); },
              RaisesAutomationError(error::kCannotCreateObject));

  // A bare name is a file in the working folder, never a library found along the library path.
  EXPECT_THAT([] { RegisterModule("libkalvune_com.so"); },
              RaisesAutomationError(error::kCannotCreateObject, _, ContainsText(u"No such file")));
}

TEST_F(ModuleTest, RegistrationFailureCarriesTheModulesErrorAcross) {
  // The registry's folder is a regular file, so the module cannot write the registry file.
  const std::filesystem::path blocker = registry_.folder() / "blocker";
  std::ofstream(blocker) << "x";
  // The registry's folder is a plain file, so the module's own write fails inside
  // DllRegisterServer. The error it leaves through SetErrorInfo crosses back and is raised on the
  // host side.
  ScopedEnvironmentVariable unwritable("KALVUNE_REGISTRY", (blocker / "registry").string());
  // Any nonzero number passes; the check is that the module's description, naming the blocker,
  // survives the crossing.
  EXPECT_THAT([] { RegisterModule(kModulePath); },
              RaisesAutomationError(Ne(0), _, ContainsText(u"blocker")));
}

}  // namespace
}  // namespace kalvune::com
