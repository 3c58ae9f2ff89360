/*
 * Exercises AccessPolicy against fixed allow-lists. The cases cover which property strings pass
 * the database check, how SQLite paths compare by the absolute name the provider opens, and which
 * method arguments CheckArguments inspects. They also cover which database a call reports, exact
 * bearer-token matching and loopback addresses. Allows reduces CheckPropertyString to a boolean
 * and fails the test if it raises any number but permission denied. The SQLite cases build their
 * allowed paths from the current directory, and one of them creates and removes a symbolic link
 * under the temporary directory.
 */
#include "host/access_policy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/host_errors.h"
#include "host/host_test_library.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

// kDemo is a plain SQLite string, so it compares by its resolved absolute path. kServer is no
// plain form, so it must match exactly as written, apart from spaces around it.
const Text kDemo = u"Provider=SQLite;Data Source=/srv/kalvune/demo.db";
const Text kServer =
    u"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;Database=acct;Uid=u;Pwd=p";

bool Allows(const AccessPolicy& policy, TextView props) {
  try {
    policy.CheckPropertyString(props);
    return true;
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), kPermissionDenied);
    return false;
  }
}

TEST(AccessPolicy, AllowsOnlyTheDatabasesOnItsList) {
  const AccessPolicy policy("", {kDemo, kServer});
  struct Case {
    Text props;
    bool allowed;
  };
  // The key names and the Provider and Data Source values compare without regard to case, and
  // "/srv/kalvune/../kalvune/demo.db" resolves to the allowed path. An extra option such as Mode
  // or Sslmode turns the string into a non-plain form that no longer matches as written, so it is
  // refused. Strings that name no database pass because nothing would be opened.
  const Case cases[] = {
      {u"ConnectString={" + kDemo + u"};Language=CHS;UserID=1", true},
      {u"Language=CHS;ConnectString={ " + kDemo + u" }", true},
      {u"connectstring={Provider=SQLite;Data Source=/srv/kalvune/../kalvune/demo.db}", true},
      {u"ConnectString={provider=sqlite;data source=/srv/kalvune/demo.db}", true},
      {u"ConnectString={" + kServer + u"};UserID=1", true},
      {u"ConnectString={Provider=SQLite;Data Source=/etc/other.db};UserID=1", false},
      {u"ConnectString={Provider=SQLite;Data Source=/srv/kalvune/demo.db;Mode=rwc}", false},
      {u"ConnectString={" + kServer + u";Sslmode=disable}", false},
      {u"ConnectString=DSN=other;UserID=1", false},
      // The suite's components take the first of two keys, the component refuses the string:
      // neither reading may name a database that is not allowed.
      {u"ConnectString={" + kDemo + u"};ConnectString={Provider=SQLite;Data Source=/x.db}", true},
      {u"ConnectString={Provider=SQLite;Data Source=/x.db};CONNECTSTRING={" + kDemo + u"}", false},
      // No database named: nothing would be opened.
      {u"", true},
      {u"   ", true},
      {u"Language=CHS;UserID=1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Allows(policy, c.props), c.allowed) << ToUtf8(c.props);
  }
}

TEST(AccessPolicy, ComparesSqlitePathsAfterMakingThemAbsolute) {
  const std::filesystem::path here = std::filesystem::current_path();
  // The allowed path is absolute, built under the current directory, so the relative Data Source
  // values in these rows must resolve against that directory to match.
  const AccessPolicy policy(
      "", {FromUtf8("Provider=SQLite;Data Source=" + (here / "demo" / "k.db").string())});
  EXPECT_TRUE(Allows(policy, u"ConnectString={Provider=SQLite;Data Source=demo/k.db}"));
  EXPECT_TRUE(Allows(policy, u"ConnectString={Provider=SQLite;Data Source=./demo/./k.db}"));
  EXPECT_FALSE(Allows(policy, u"ConnectString={Provider=SQLite;Data Source=demo/k2.db}"));
  // Braces around the path leave the plain form, so the string is compared as written and does not
  // match.
  EXPECT_FALSE(Allows(policy, u"ConnectString={Provider=SQLite;Data Source={demo/k.db}}"));
}

// The name allowed is the name the SQLite provider opens: a "file:" name is a file name, and a
// link is not followed, so that no reading or later change of it reaches another file.
TEST(AccessPolicy, AllowsASqliteFileByTheNameThatIsOpened) {
  const std::filesystem::path here = std::filesystem::current_path();
  const AccessPolicy policy(
      "", {FromUtf8("Provider=SQLite;Data Source=" + (here / "demo" / "k.db").string())});
  // Resolved as text under the current directory, the name becomes
  // cwd/file:/other.db#/../../demo/k.db. Its two ".." parts cancel "other.db#" and "file:",
  // leaving cwd/demo/k.db, the allowed name.
  EXPECT_TRUE(Allows(
      policy, u"ConnectString={Provider=SQLite;Data Source=file:/other.db#/../../demo/k.db}"))
      << "the provider opens demo/k.db under this name, never /other.db";
  // This resolves to cwd/file:demo/k.db, a different file name, so it is refused.
  EXPECT_FALSE(Allows(policy, u"ConnectString={Provider=SQLite;Data Source=file:demo/k.db}"));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kalvune-policy-link";
  // Removing the folder first clears anything left by an earlier run, which would make
  // create_directory_symlink fail.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::create_directory_symlink(here / "demo", dir / "linked");
  EXPECT_FALSE(Allows(policy, u"ConnectString={Provider=SQLite;Data Source=" +
                                  FromUtf8((dir / "linked" / "k.db").string()) + u"}"))
      << "a link to the allowed folder may point elsewhere by the time of the open";
  std::filesystem::remove_all(dir);
}

TEST(AccessPolicy, ChecksOnlyThePropertyStringArguments) {
  const AccessPolicy policy("", {kDemo});
  // CheckArguments inspects only parameters whose role is property string. Open has such a
  // parameter and Make does not, so the same disallowed string raises for Open and passes for
  // Make.
  const MethodSignature open =
      TypeCatalog({&testing::HostTestTypeLibrary()}).FindMethod(u"HostTest.Probe", u"Open");
  const Text other = u"ConnectString={Provider=SQLite;Data Source=/x.db}";
  EXPECT_THROW(policy.CheckArguments(open, {Variant(other)}), AutomationError);
  EXPECT_NO_THROW(policy.CheckArguments(open, {Variant(u"ConnectString={" + kDemo + u"}")}));
  const MethodSignature make =
      TypeCatalog({&testing::HostTestTypeLibrary()}).FindMethod(u"HostTest.Probe", u"Make");
  EXPECT_NO_THROW(policy.CheckArguments(make, {Variant(other)})) << "sKind is no property string";
}

// The database that an allowed call names, as the allow-list compared it: the call's bulkhead
// and the database of its log line, read once.
TEST(AccessPolicy, AnswersTheDatabaseThatTheCallNames) {
  const std::filesystem::path here = std::filesystem::current_path();
  const Text absolute =
      u"Provider=SQLite;Data Source=" + FromUtf8((here / "demo" / "k.db").string());
  const AccessPolicy policy("", {absolute});
  const MethodSignature open =
      TypeCatalog({&testing::HostTestTypeLibrary()}).FindMethod(u"HostTest.Probe", u"Open");
  const struct {
    const char16_t* props;
    Text database;
  } cases[] = {
      {u"ConnectString={Provider=SQLite;Data Source=demo/../demo/k.db};UserID=1", absolute},
      {u"UserID=1;Language=ENG", u""},
      {u"connectstring = { Provider=SQLite;Data Source=./demo/k.db };", absolute},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.CheckArguments(open, {Variant(Text(c.props))}), c.database) << ToUtf8(c.props);
  }
}

TEST(AccessPolicy, AuthorizesOnlyTheExactBearerToken) {
  const AccessPolicy open_policy("", {});
  EXPECT_TRUE(open_policy.Authorized(""));
  const AccessPolicy policy("s3cret", {});
  struct Case {
    const char* header;
    bool authorized;
  };
  // The "Bearer " prefix is matched with its case and its single space. An empty token after it is
  // refused, and a token that is a prefix or an extension of the right one fails.
  const Case cases[] = {
      {"Bearer s3cret", true},   {"", false},
      {"Bearer ", false},        {"Bearer s3cre", false},
      {"Bearer s3cret2", false}, {"bearer s3cret", false},
      {"Basic s3cret", false},   {"s3cret", false},
  };
  for (const Case& c : cases) EXPECT_EQ(policy.Authorized(c.header), c.authorized) << c.header;
}

TEST(AccessPolicy, KnowsTheLoopbackRange) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},         {"127.1.2.3", true},    {"::1", true},       {"localhost", true},
      {"0.0.0.0", false},          {"128.0.0.1", false},   {"10.0.0.1", false}, {"::", false},
      {"::ffff:127.0.0.1", false}, {"example.com", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AccessPolicy::IsLoopbackAddress(c.address), c.loopback) << c.address;
  }
}

}  // namespace
}  // namespace kalvune::host
