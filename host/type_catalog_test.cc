/*
 * Tests the type catalogue and the type libraries it reads. One test builds a library in memory
 * and picks out a parameter by its role. One registers a test module in a temporary registry and
 * calls it through RunCommandLine before and after registration. One writes a library as text,
 * reads it back and checks that malformed text is refused.
 */
#include "host/type_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "host/command_line.h"
#include "host/host_environment.h"
#include "platform/automation/error.h"
#include "platform/com/temporary_registry.h"
#include "platform/com/type_library_file.h"

namespace kalvune::host {
namespace {

using com::ParameterRole;

// The property-string argument is the one its type library marks, whatever its name.
TEST(TypeCatalogTest, FindsThePropertyStringByItsRoleNotItsName) {
  com::TypeLibrary library;
  library.name = u"RoleTest";
  // Interface _Probe has one method, Call, whose parameter sDsn has the plain value role and whose
  // parameter props has the property-string role.
  library.interfaces = {{u"_Probe",
                         {{u"Call",
                           com::MemberKind::kMethod,
                           {{u"sDsn", VarType::kText, ParameterRole::kValue},
                            {u"props", VarType::kText, ParameterRole::kPropertyString}},
                           VarType::kText}}}};
  library.classes = {{u"Probe", u"RoleTest.Probe", u"_Probe", true}};
  // A lower-case ProgID and method name still find RoleTest.Probe and Call.
  const MethodSignature method = TypeCatalog({&library}).FindMethod(u"roletest.probe", u"call");
  ASSERT_EQ(method.params.size(), 2u);
  // The DSN-like name sDsn does not make a parameter the property string.
  EXPECT_FALSE(method.params[0].is_property_string());
  EXPECT_TRUE(method.params[1].is_property_string());
}

// A module known to this process only through the registry file: `kalvune register` records its
// classes and its type library, and `kalvune call` then converts the arguments to the declared
// types (TypeOf answers the variant type number that arrived: 3 for a 32-bit integer).
TEST(TypeCatalogTest, CallsAClassKnownOnlyFromTheRegistryWithTypedArguments) {
  const com::TemporaryRegistry registry;
  const std::string module = std::filesystem::canonical(KALVUNE_TEST_MODULE_PATH).string();
  // Runs the command line in-process and joins standard output and standard error, so a check can
  // compare the exit status and the whole printed text together.
  auto kalvune = [](const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = RunCommandLine(args, out, err);
    return std::make_pair(status, out.str() + err.str());
  };
  EXPECT_EQ(kalvune({"call", "KalvuneTest.Greeter", "TypeOf", "7"}).first, 2)
      << "not served before it is registered";

  ASSERT_EQ(kalvune({"register", module}).first, 0);
  EXPECT_TRUE(std::filesystem::exists(
      com::TypeLibraryPath(com::RegistryFile(registry.path()), u"KalvuneTest")));
  // "7" arrives as command-line text, and the declared integer type turns it into a 32-bit integer
  // before the call, so TypeOf reports 3.
  EXPECT_EQ(kalvune({"call", "KalvuneTest.Greeter", "TypeOf", "7"}),
            std::make_pair(0, std::string("3\n")));
  EXPECT_EQ(kalvune({"call", "KalvuneTest.Greeter", "Greet", "Li Wei"}),
            std::make_pair(0, std::string("Hello, Li Wei\n")));
  const auto not_a_number = kalvune({"call", "KalvuneTest.Greeter", "TypeOf", "seven"});
  EXPECT_NE(not_a_number.first, 0) << "the declared type refuses text that is not a number";

  // Unregistering also deletes the type library file that registration wrote.
  ASSERT_EQ(kalvune({"unregister", module}).first, 0);
  EXPECT_FALSE(std::filesystem::exists(
      com::TypeLibraryPath(com::RegistryFile(registry.path()), u"KalvuneTest")));
}

// What a module registers reads back as it was declared, roles included.
TEST(TypeCatalogTest, ARegisteredTypeLibraryReadsBackAsWritten) {
  com::TypeLibrary library;
  library.name = u"RoundTrip";
  library.major = 2;
  library.minor = 5;
  library.interfaces = {
      {u"_Item",
       {{u"Open",
         com::MemberKind::kMethod,
         {{u"sDsn", VarType::kText, ParameterRole::kPropertyString}, {u"UserID", VarType::kInt32}},
         VarType::kVariant},
        {u"Name", com::MemberKind::kPropertyGet, {}, VarType::kText},
        {u"Name", com::MemberKind::kPropertyPut, {{u"vNewValue", VarType::kText}}}}}};
  // The second class has an empty ProgID and is not creatable; both facts must survive the round
  // trip.
  library.classes = {{u"Item", u"RoundTrip.Item", u"_Item", true},
                     {u"Hidden", u"", u"_Item", false}};
  const com::TypeLibrary read =
      com::ReadTypeLibraryText(com::WriteTypeLibraryText(library), "round trip");
  // Writing, reading and writing again must give the same text, so nothing is lost or reordered.
  EXPECT_EQ(com::WriteTypeLibraryText(read), com::WriteTypeLibraryText(library));
  ASSERT_EQ(read.interfaces.size(), 1u);
  ASSERT_EQ(read.interfaces[0].members.size(), 3u);
  EXPECT_EQ(read.interfaces[0].members[0].params[0].role, ParameterRole::kPropertyString);
  EXPECT_EQ(read.interfaces[0].members[0].params[1].type, VarType::kInt32);
  EXPECT_EQ(read.interfaces[0].members[2].kind, com::MemberKind::kPropertyPut);
  EXPECT_EQ(read.major, 2);
  EXPECT_FALSE(read.classes[1].creatable);

  // The first text has letters in a method line's third field, and the second has a method line
  // with no interface line before it.
  EXPECT_THROW(com::ReadTypeLibraryText("interface\t_X\nmethod\tM\tabc\n", "bad"), AutomationError);
  EXPECT_THROW(com::ReadTypeLibraryText("method\tM\t8\n", "bad"), AutomationError);
}

}  // namespace
}  // namespace kalvune::host
