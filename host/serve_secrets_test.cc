/*
 * Tests ApplySecrets through a fixture that backs the environment reader with a map. Its option
 * files go in a temporary folder named by the run's random seed and the test's name, removed when
 * the fixture is destroyed. Apply returns the settings it fills. Refusal turns a raised
 * AutomationError into its message, so a test can check both that an input fails and what the
 * message leaves out.
 */
#include "host/serve_secrets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

const std::string kToken = "correct-horse-battery";

class ServeSecretsTest : public ::testing::Test {
 protected:
  ~ServeSecretsTest() override { std::filesystem::remove_all(folder_); }

  std::string File(const std::string& name, const std::string& contents) {
    std::filesystem::create_directories(folder_);
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << contents;
    return path;
  }
  ServerSettings Apply(const SecretOptions& options) {
    ServerSettings settings;
    ApplySecrets(
        options,
        [this](const char* name) -> const char* {
          const auto found = environment_.find(name);
          // The pointer stays valid for the whole call because environment_ is not changed while
          // ApplySecrets runs.
          return found == environment_.end() ? nullptr : found->second.c_str();
        },
        settings);
    return settings;
  }
  // The description of the error that Apply raises; empty when it raises none.
  std::string Refusal(const SecretOptions& options) {
    try {
      Apply(options);
    } catch (const AutomationError& error) {
      return error.what();
    }
    return {};
  }

  std::map<std::string, std::string> environment_;
  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() /
      ("kalvune-secrets-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(ServeSecretsTest, TakesTheTokenFromEachSource) {
  EXPECT_EQ(Apply({.token = kToken}).token, kToken);
  EXPECT_EQ(Apply({.token_file = File("token", kToken + "\n")}).token, kToken);
  environment_["KALVUNE_TOKEN"] = kToken;
  EXPECT_EQ(Apply({}).token, kToken);
  EXPECT_EQ(Apply({.token = "another-token-of-length"}).token, "another-token-of-length")
      << "an option outranks the environment";
  environment_.clear();
  // With no option and no variable, ChooseToken returns nullopt, so token keeps its empty default.
  EXPECT_EQ(Apply({}).token, "") << "no token at all is the loopback default";
}

TEST_F(ServeSecretsTest, RefusesWeakTokensWithoutQuotingThem) {
  const std::string short_token = "s3cret-but-15ch";
  // Each case fails its own way: empty, one space, twenty spaces (blank once trimmed), fifteen
  // characters (one below kMinTokenLength), an empty file, a file whose first line is blank, both
  // options at once, and a file that does not exist.
  for (const SecretOptions& options :
       {SecretOptions{.token = ""}, SecretOptions{.token = " "},
        SecretOptions{.token = std::string(20, ' ')}, SecretOptions{.token = short_token},
        SecretOptions{.token_file = File("empty", "")},
        SecretOptions{.token_file = File("blank", "\n" + kToken + "\n")},
        SecretOptions{.token = kToken, .token_file = File("both", kToken)},
        SecretOptions{.token_file = (folder_ / "missing").string()}}) {
    const std::string refusal = Refusal(options);
    EXPECT_FALSE(refusal.empty()) << options.token.value_or("(file)");
    // Only the fifteen-character token is searched for; an empty or space-only one would be found
    // in almost any message.
    EXPECT_EQ(refusal.find(short_token), std::string::npos) << refusal;
  }
  environment_["KALVUNE_TOKEN"] = "";
  EXPECT_NE(Refusal({}).find("blank"), std::string::npos);
}

TEST_F(ServeSecretsTest, GathersAllowedConnectStringsFromEverySource) {
  const std::string server = "Driver=PostgreSQL Unicode;Server=127.0.0.1;Uid=clerk;Pwd=hunter2";
  environment_["KALVUNE_ALLOW"] = "Provider=SQLite;Data Source=/srv/env.db\n";
  // The file's comment and empty line are dropped, and its line loses its spaces and \r. The
  // expected order is option, file, environment, and the variable's trailing newline adds no
  // entry.
  const ServerSettings settings =
      Apply({.allow = {"Provider=SQLite;Data Source=/srv/option.db"},
             .allow_files = {File("allow", "# accounts\n\n  " + server + "  \r\n")}});
  EXPECT_EQ(settings.allowed_connect_strings,
            (std::vector<Text>{u"Provider=SQLite;Data Source=/srv/option.db", FromUtf8(server),
                               u"Provider=SQLite;Data Source=/srv/env.db"}));
}

}  // namespace
}  // namespace kalvune::host
