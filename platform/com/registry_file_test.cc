/*
 * Checks the registry file through the files it writes: where DefaultPath looks under each
 * environment, what Add, Remove and Read put in and take out, which lines Read rejects, and that
 * concurrent Adds keep every line. Each test works inside a TemporaryRegistry, which also sets
 * KALVUNE_REGISTRY, so a default-constructed RegistryFile uses its folder.
 */
#include "platform/com/registry_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/automation/error.h"
#include "platform/com/temporary_registry.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::ContainsText;
using kalvune::testing::RaisesAutomationError;
using ::testing::_;

namespace kalvune::com {
namespace {

void WriteContents(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Every test class gets the threading model Apartment, so only the ProgID, class id and module
// path vary.
ClassInfo Class(Text prog_id, Text class_id, std::string module) {
  return ClassInfo{std::move(prog_id), std::move(class_id), u"Apartment", std::move(module)};
}

TEST(RegistryFileLocation, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> explicit_path, xdg, home;
    std::string expected;
  };
  // Each case gives KALVUNE_REGISTRY, XDG_CONFIG_HOME and HOME; nullopt removes the variable, an
  // empty string sets it empty, and both fall through to the next rule.
  const Case cases[] = {
      {"/srv/reg", "/xdg", "/home/u", "/srv/reg"},
      {"", "/xdg", "/home/u", "/xdg/kalvune/registry"},
      {std::nullopt, "/xdg", "/home/u", "/xdg/kalvune/registry"},
      {std::nullopt, "relative/xdg", "/home/u", "/home/u/.config/kalvune/registry"},
      {std::nullopt, "", "/home/u", "/home/u/.config/kalvune/registry"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/kalvune/registry"},
  };
  for (const Case& c : cases) {
    // The three variables are restored at the end of each iteration, so no case leaks into the
    // next.
    ScopedEnvironmentVariable explicit_path("KALVUNE_REGISTRY", c.explicit_path);
    ScopedEnvironmentVariable xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnvironmentVariable home("HOME", c.home);
    EXPECT_EQ(RegistryFile::DefaultPath(), c.expected) << c.expected;
  }
}

TEST(RegistryFile, MissingFileHoldsNoClass) {
  TemporaryRegistry registry;
  EXPECT_TRUE(RegistryFile().Read().empty());
  EXPECT_FALSE(RegistryFile().Find(u"Any.Thing"));
}

TEST(RegistryFile, WritesOneTabSeparatedLinePerClass) {
  TemporaryRegistry registry;
  // The path is given explicitly so that its missing "sub" folder shows Update creating folders.
  RegistryFile file(registry.folder() / "sub" / "registry");  // the folder is created
  file.Add({Class(u"A.One", u"{1}", "/lib/a.so"), Class(u"B.Zwölf", u"{2}", "/lib/b c.so")});
  EXPECT_EQ(Contents(file.path()),
            "A.One\t{1}\tApartment\t/lib/a.so\n"
            "B.Zwölf\t{2}\tApartment\t/lib/b c.so\n");
  std::vector<ClassInfo> read = file.Read();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].prog_id, u"B.Zwölf");
  EXPECT_EQ(read[1].class_id, u"{2}");
  EXPECT_EQ(read[1].threading_model, u"Apartment");
  EXPECT_EQ(read[1].module_path, "/lib/b c.so");
  // After a successful Write the temporary has been renamed onto the registry file.
  EXPECT_FALSE(std::filesystem::exists(file.path().string() + ".tmp"));
}

TEST(RegistryFile, AddReplacesTheLinesOfTheSameProgIdInAnyCase) {
  TemporaryRegistry registry;
  RegistryFile file;
  file.Add({Class(u"A.One", u"{1}", "/lib/a.so"), Class(u"B.Two", u"{2}", "/lib/b.so")});
  file.Add({Class(u"a.ONE", u"{9}", "/lib/new.so")});
  std::vector<ClassInfo> read = file.Read();
  // Add drops the old A.One line and appends the new one, so B.Two moves to the front and class id
  // {9} is second.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].prog_id, u"B.Two");
  EXPECT_EQ(read[1].class_id, u"{9}");
  std::optional<ClassInfo> found = file.Find(u"A.one");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->module_path, "/lib/new.so");
}

TEST(RegistryFile, RemoveTakesOnlyLinesWithTheSameProgIdAndClassId) {
  TemporaryRegistry registry;
  RegistryFile file;
  file.Add({Class(u"A.One", u"{1}", "/lib/a.so"), Class(u"B.Two", u"{2}", "/lib/b.so"),
            Class(u"C.Three", u"{3}", "/lib/c.so")});
  // B.Two now belongs to another class id: removing the old registration leaves it.
  file.Remove({Class(u"a.one", u"{1}", "/elsewhere.so"), Class(u"B.Two", u"{old}", "/lib/b.so")});
  // A.One went because both ProgID, in another case, and class id matched, whatever the module
  // path; B.Two stayed because its class id differs.
  EXPECT_EQ(Contents(file.path()),
            "B.Two\t{2}\tApartment\t/lib/b.so\n"
            "C.Three\t{3}\tApartment\t/lib/c.so\n");
}

TEST(RegistryFile, SkipsCommentsAndRejectsMalformedLines) {
  TemporaryRegistry registry;
  // The comment, the blank line and the trailing carriage return are all accepted, leaving one
  // class.
  WriteContents(registry.path(), "# classes\n\nA.One\t{1}\tApartment\t/lib/a.so\r\n");
  ASSERT_EQ(RegistryFile().Read().size(), 1u);
  EXPECT_EQ(RegistryFile().Read()[0].module_path, "/lib/a.so");

  const std::string malformed[] = {
      "A.One\t{1}\tApartment\n",                    // three fields
      "A.One\t{1}\tApartment\t/lib/a.so\textra\n",  // five fields
      "A.One\t\tApartment\t/lib/a.so\n",            // empty class id
      "A.One\t{1}\tApartment\t/lib/a.so\r\r\n",     // a carriage return inside a field
      "A.One\t{1}\tApart\rment\t/lib/a.so\n",       // the same in the middle of a line
  };
  for (const std::string& line : malformed) {
    WriteContents(registry.path(), "B.Two\t{2}\tApartment\t/lib/b.so\n" + line);
    EXPECT_THAT([] { RegistryFile().Read(); },
                RaisesAutomationError(error::kInvalidArgument, _, ContainsText(u"line 2")))
        << line;
  }
}

TEST(RegistryFile, RejectsFieldsThatWouldBreakTheFormatAndKeepsTheFile) {
  TemporaryRegistry registry;
  RegistryFile file;
  file.Add({Class(u"A.One", u"{1}", "/lib/a.so")});
  const std::string before = Contents(file.path());
  const ClassInfo bad[] = {
      Class(u"A.Tab\tbed", u"{1}", "/lib/a.so"),
      Class(u"A.Two", u"{1}\n", "/lib/a.so"),
      Class(u"A.Two", u"{1}", "/lib/a\n.so"),
      Class(u"", u"{1}", "/lib/a.so"),
      Class(u"A.Two", u"{1}", ""),
  };
  for (const ClassInfo& info : bad) {
    // Each bad class must raise before the file is touched, which the comparison with before
    // checks after the loop.
    EXPECT_THAT([&] { file.Add({info}); }, RaisesAutomationError(error::kInvalidArgument))
        << ToUtf8(info.prog_id);
  }
  EXPECT_EQ(Contents(file.path()), before);
}

TEST(RegistryFile, ConcurrentAdditionsLoseNoLine) {
  TemporaryRegistry registry;
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([i] {
      Text id = FromUtf8(std::to_string(i));
      // Each thread opens its own lock file descriptor; flock locks on separate opens conflict
      // even within one process, so the eight read-modify-writes run one after another.
      RegistryFile().Add({Class(u"Writer." + id, u"{" + id + u"}", "/lib/w.so")});
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::vector<ClassInfo> read = RegistryFile().Read();
  EXPECT_EQ(read.size(), static_cast<std::size_t>(kWriters));
  for (int i = 0; i < kWriters; ++i) {
    // Looking up "writer.N" in lower case also checks that Find ignores case.
    EXPECT_TRUE(RegistryFile().Find(u"writer." + FromUtf8(std::to_string(i)))) << i;
  }
}

}  // namespace
}  // namespace kalvune::com
