/*
 * Drives RunCommandLine in process through the Kalvune helper, which captures the exit status and
 * both streams, and checks the results against direct calls of the same component methods. One
 * demo folder is made for the whole suite and shared by every test. The cases cover plain and
 * --json output of call, the exit statuses 0, 1 and 2, how call's words are split into options and
 * arguments, serve's refusals before it listens, help text, demo-db, and register and unregister
 * against a registry file named by KALVUNE_REGISTRY.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/demo_database.h"
#include "host/host_test_support.h"
#include "platform/automation/dispatch.h"

namespace kalvune::host {
namespace {

// What one run left behind: its exit status and all it wrote to standard output and standard
// error.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// String streams stand in for the console, so a test can compare the output exactly, trailing
// newline included.
Result Kalvune(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunCommandLine(args, out, err);
  return {status, out.str(), err.str()};
}

class CommandLineTest : public ::testing::Test {
 protected:
  // Made once for the suite and deleted after its last test, so every test shares one demo
  // database and folder.
  static void SetUpTestSuite() { demo_ = new testing::DemoFolder(); }
  static void TearDownTestSuite() { delete demo_; }

  static testing::DemoFolder* demo_;
};
testing::DemoFolder* CommandLineTest::demo_ = nullptr;

TEST_F(CommandLineTest, PrintsATextResultAsItStandsWithOneNewline) {
  // A positive id means the demo data gives this user at least one group, so the HTML below has
  // table rows to compare.
  const int user = testing::UserWithGroups(*demo_);
  ASSERT_GT(user, 0) << "the demo database assigns no group to any user";
  const std::string dsn = demo_->PropertyString(user, "ENG");
  // The expected text comes from calling the method directly; the command line must print exactly
  // that text plus one newline.
  const Variant expected = testing::CallDirectly(u"Kalvune.CUserZBInfo", u"GetUserZBHTML",
                                                 {Variant(FromUtf8(dsn)), Variant(user)});
  const Result run =
      Kalvune({"call", "Kalvune.CUserZBInfo", "GetUserZBHTML", dsn, std::to_string(user)});
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, ToUtf8(ToText(expected)) + "\n");
  // Checks that both sides are not merely equal but hold at least one table row.
  EXPECT_NE(run.out.find("<tr"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(CommandLineTest, PrintsTheEnvelopeWithJson) {
  const int user = testing::UserWithGroups(*demo_);
  const std::string dsn = demo_->PropertyString(user);
  const Variant groups = testing::CallDirectly(u"Kalvune.CUserZBInfo", u"GetUserZB",
                                               {Variant(FromUtf8(dsn)), Variant(user)});
  // The collection's Count from the direct call fixes how many records the JSON value must hold.
  const std::int32_t count = ToInt32(GetMember(ToObject(groups), u"Count"));
  // The option may stand after the arguments.
  const Result run =
      Kalvune({"call", "Kalvune.CUserZBInfo", "GetUserZB", dsn, std::to_string(user), "--json"});
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  ASSERT_EQ(run.out.back(), '\n');
  const nlohmann::json envelope = nlohmann::json::parse(run.out);
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["type"], "object");
  ASSERT_EQ(envelope["value"].size(), static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    // Items are numbered from 1 on the object but from 0 in the JSON array.
    const Ref<Object> group =
        ToObject(GetMember(ToObject(groups), u"Item", {Variant(std::int32_t{i + 1})}));
    const nlohmann::json& record = envelope["value"][static_cast<std::size_t>(i)];
    // Each group becomes exactly six keys; three are compared by value and the other three are
    // only checked for presence.
    EXPECT_EQ(record.size(), 6u) << record.dump();
    EXPECT_EQ(record["ID"], ToInt32(GetMember(group, u"ID")));
    EXPECT_EQ(record["Name"], ToUtf8(ToText(GetMember(group, u"Name"))));
    EXPECT_EQ(record["Style"], ToInt32(GetMember(group, u"Style")));
    for (const char* key : {"Description", "Formular", "ClassID"}) {
      EXPECT_TRUE(record.contains(key)) << key;
    }
  }
}

TEST_F(CommandLineTest, ExitsWithOneAndTheDescriptionWhenTheCallRaises) {
  const std::string dsn = demo_->PropertyString(1);
  // "-1" is an argument, not an option.
  const Result plain = Kalvune({"call", "Kalvune.CUserZBInfo", "GetUserZB", dsn, "-1"});
  EXPECT_EQ(plain.status, kExitFailure);
  EXPECT_EQ(plain.out, "");
  EXPECT_NE(plain.err.find("UserID < 0"), std::string::npos) << plain.err;

  // With --json the failure envelope goes to standard output, while standard error still gets the
  // description. The number and the hresult are one value: 0x800403EA read as a signed 32-bit
  // integer is -2147220502.
  const Result json = Kalvune({"call", "--json", "Kalvune.CUserZBInfo", "GetUserZB", dsn, "-1"});
  EXPECT_EQ(json.status, kExitFailure);
  EXPECT_EQ(nlohmann::json::parse(json.out), (nlohmann::json{{"ok", false},
                                                             {"error",
                                                              {{"number", -2147220502},
                                                               {"hresult", "0x800403EA"},
                                                               {"source", "Server"},
                                                               {"description", "UserID < 0"}}}}));
  EXPECT_NE(json.err.find("UserID < 0"), std::string::npos);
}

TEST_F(CommandLineTest, AnArgumentThatDoesNotConvertRaisesTypeMismatch) {
  // "abc" cannot become the integer UserID; the error number is 13, and the message names the
  // parameter.
  const Result run = Kalvune(
      {"call", "--json", "Kalvune.CUserZBInfo", "GetUserZB", demo_->PropertyString(1), "abc"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(nlohmann::json::parse(run.out)["error"]["number"], 13);
  EXPECT_NE(run.err.find("UserID"), std::string::npos) << run.err;
}

TEST_F(CommandLineTest, ExitsWithTwoForUsageErrors) {
  const std::string dsn = demo_->PropertyString(1);
  // Each case is wrong in one way: no command, an unknown command, too few words, an unknown
  // ProgID, Kalvune.CZB with ID, an unknown method, one argument too few or too many, an
  // out-of-range port, an unknown option, and timeout or pool values that are zero, negative or
  // not a number.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"call"},
      {"call", "Kalvune.CUserZBInfo"},
      {"call", "Kalvune.Nothing", "GetUserZB", dsn, "1"},
      {"call", "Kalvune.CZB", "ID"},
      {"call", "Kalvune.CUserZBInfo", "GetEverything", dsn, "1"},
      {"call", "Kalvune.CUserZBInfo", "GetUserZB", dsn},
      {"call", "Kalvune.CUserZBInfo", "GetUserZB", dsn, "1", "2"},
      {"serve", "--port", "70000"},
      {"serve", "--nope"},
      {"serve", "--statement-timeout", "0"},
      {"serve", "--statement-timeout", "soon"},
      {"serve", "--pool-per-database", "0"},
      {"serve", "--pool-total", "-1"},
      {"serve", "--pool-idle-timeout", "0"},
      {"demo-db"},
      {"register"},
  };
  for (const auto& args : cases) {
    const Result run = Kalvune(args);
    std::string joined;
    // The joined words only label a failing case in its message.
    for (const std::string& arg : args) joined += arg + " ";
    EXPECT_EQ(run.status, kExitUsage) << joined << "\n" << run.out << run.err;
    // A usage error must also explain itself on standard error.
    EXPECT_NE(run.err, "") << joined;
  }
}

TEST_F(CommandLineTest, RefusesToListenOutsideLoopbackWithoutAToken) {
  // Binding to every address with no token is refused before the server starts, so the run returns
  // instead of serving until a signal.
  const Result run = Kalvune(
      {"serve", "--bind", "0.0.0.0", "--port", "0", "--db", (demo_->path() / "serve.db").string()});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_NE(run.err.find("loopback"), std::string::npos) << run.err;
}

TEST_F(CommandLineTest, RefusesAWeakTokenWithoutShowingIt) {
  const std::string database = (demo_->path() / "serve.db").string();
  // A single space, an empty string and a fifteen-character password are each refused as too weak.
  for (const std::string& token :
       {std::string(" "), std::string(""), std::string("pa55word-15char")}) {
    const Result run = Kalvune({"serve", "--port", "0", "--db", database, "--token", token});
    EXPECT_EQ(run.status, kExitUsage) << "[" << token << "]";
    EXPECT_NE(run.err.find("token"), std::string::npos) << run.err;
    // A blank token would be "found" in any message, so only the non-blank one is checked for
    // absence from standard error.
    if (!token.empty() && token != " ") {
      EXPECT_EQ(run.err.find(token), std::string::npos);
    }
  }
}

TEST_F(CommandLineTest, TheJsonEnvelopeTellsAFailureTheMethodHandled) {
  // A database file in a folder that does not exist makes the method fail and report it through
  // its return value, so the status is still 0, ok is true, and the envelope adds a handled member
  // whose description equals the returned value.
  const std::string dsn = "ConnectString={Provider=SQLite;Data Source=" +
                          (demo_->path() / "no-such-folder" / "gone.db").string() +
                          "};UserID=1;Language=ENG";
  const Result run = Kalvune({"call", "--json", "Kalvune.CUserZBInfo", "GetUserZBHTML", dsn, "1"});
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  const nlohmann::json envelope = nlohmann::json::parse(run.out);
  EXPECT_EQ(envelope["ok"], true);
  ASSERT_TRUE(envelope.contains("handled")) << run.out;
  EXPECT_EQ(envelope["value"], envelope["handled"]["description"]) << run.out;
}

TEST_F(CommandLineTest, WordsAfterTheSeparatorAreArguments) {
  // The direct call passes "--json" as the first argument, which is what the words after the
  // separator must become.
  const Variant expected = testing::CallDirectly(u"Kalvune.CUserZBInfo", u"GetUserZBHTML",
                                                 {Variant(u"--json"), Variant(std::int32_t{1})});
  const Result run = Kalvune({"call", "Kalvune.CUserZBInfo", "GetUserZBHTML", "--", "--json", "1"});
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, ToUtf8(ToText(expected)) + "\n");
}

TEST_F(CommandLineTest, EverySubcommandHasHelp) {
  // Each subcommand's help exits 0 and names its command; serve's help also lists its four tuning
  // options, and the top-level help lists every command.
  for (const char* command : {"call", "serve", "demo-db", "register", "unregister"}) {
    const Result run = Kalvune({command, "--help"});
    EXPECT_EQ(run.status, kExitSuccess) << command;
    EXPECT_NE(run.out.find(command), std::string::npos) << run.out;
  }
  const Result serve = Kalvune({"serve", "--help"});
  for (const char* option :
       {"--statement-timeout", "--pool-per-database", "--pool-total", "--pool-idle-timeout"}) {
    EXPECT_NE(serve.out.find(option), std::string::npos) << option;
  }
  const Result top = Kalvune({"--help"});
  EXPECT_EQ(top.status, kExitSuccess);
  for (const char* command : {"call", "serve", "demo-db", "register", "unregister"}) {
    EXPECT_NE(top.out.find(command), std::string::npos) << command;
  }
}

TEST_F(CommandLineTest, DemoDbWritesADatabaseWithUsers) {
  // The parent folders do not exist at first, so the first round also proves they are created.
  const std::string path = (demo_->path() / "nested" / "folder" / "demo.db").string();
  for (int round = 0; round < 2; ++round) {  // the second round replaces the first file
    const Result run = Kalvune({"demo-db", path});
    EXPECT_EQ(run.status, kExitSuccess) << run.err;
    EXPECT_FALSE(ListDemoUsers(path).empty());
  }
}

TEST_F(CommandLineTest, RegisterAndUnregisterRecordTheModulesClasses) {
  const std::filesystem::path registry = demo_->path() / "registry";
  ::setenv("KALVUNE_REGISTRY", registry.c_str(), 1);
  auto contents = [&] {
    std::ifstream file(registry);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const Result registered = Kalvune({"register", KALVUNE_MODULE_PATH});
  EXPECT_EQ(registered.status, kExitSuccess) << registered.err;
  const std::string lines = contents();
  // Each class is recorded on its own line, starting with its ProgID and a tab, alongside the
  // module's path.
  for (const char* prog_id : {"Kalvune.CUserZBInfo\t", "Kalvune.CZBResult\t"}) {
    EXPECT_NE(lines.find(prog_id), std::string::npos) << lines;
  }
  EXPECT_NE(lines.find(KALVUNE_MODULE_PATH), std::string::npos) << lines;

  const Result unregistered = Kalvune({"unregister", KALVUNE_MODULE_PATH});
  EXPECT_EQ(unregistered.status, kExitSuccess) << unregistered.err;
  // After unregistering, no Kalvune ProgID remains in the file.
  EXPECT_EQ(contents().find("Kalvune."), std::string::npos) << contents();
  ::unsetenv("KALVUNE_REGISTRY");
}

TEST_F(CommandLineTest, RegisterReportsAModuleThatCannotBeLoaded) {
  // A module that does not exist is an automation error, status 1, not a usage error.
  const Result run = Kalvune({"register", (demo_->path() / "missing.so").string()});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_NE(run.err, "");
}

}  // namespace
}  // namespace kalvune::host
