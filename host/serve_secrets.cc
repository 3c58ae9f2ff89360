/*
 * Resolves the serve command's secrets into ServerSettings. ApplySecrets takes one token from
 * ChooseToken, refuses it if it is blank or short, then appends allowed connect strings from
 * --allow, each --allow-file and KALVUNE_ALLOW, in that order, keeping duplicates. Every failure
 * goes through Fail, whose message names a path or a rule but never the token.
 */
#include "host/serve_secrets.h"

#include <fstream>
#include <sstream>

#include "host/host_errors.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

[[noreturn]] void Fail(const std::string& description) {
  Raise(error::kInvalidArgument, kHostErrorSource, FromUtf8(description));
}

std::string Trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  // For "  ab " begin is 2 and end is 3, giving "ab"; text of only whitespace gives "".
  return std::string(text.substr(begin, end - begin + 1));
}

std::string ReadFile(const std::string& path, const char* what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail(std::string("Cannot read the ") + what + " file " + path);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The lines of `text` that say something: not blank, not a '#' comment.
void AppendLines(const std::string& text, std::vector<Text>& lines) {
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    line = Trimmed(line);
    if (!line.empty() && line.front() != '#') lines.push_back(FromUtf8(line));
  }
}

// The token given, if one is.
std::optional<std::string> ChooseToken(const SecretOptions& options,
                                       const EnvironmentReader& environment) {
  if (options.token && options.token_file) {
    Fail("Give the token with --token or with --token-file, not both");
  }
  if (options.token_file) {
    const std::string contents = ReadFile(*options.token_file, "token");
    // Only the first line counts, trimmed. An empty file, or one whose first line is blank, yields
    // "", which ApplySecrets refuses as blank rather than running without a token.
    return Trimmed(contents.substr(0, contents.find('\n')));
  }
  if (options.token) return options.token;
  // Read only when neither option is given, so an option outranks KALVUNE_TOKEN.
  if (const char* variable = environment("KALVUNE_TOKEN")) return variable;
  return std::nullopt;
}

}  // namespace

void ApplySecrets(const SecretOptions& options, const EnvironmentReader& environment,
                  ServerSettings& settings) {
  // A token that is given but empty (--token "", an empty file or variable) is a mistake, not
  // a request to run without one.
  if (const std::optional<std::string> token = ChooseToken(options, environment)) {
    if (Trimmed(*token).empty()) Fail("The access token is blank");
    // The length is counted on the FromUtf8 result, not in bytes. The stored token keeps any
    // surrounding whitespace, since only the blank check trims.
    if (FromUtf8(*token).size() < kMinTokenLength) {
      Fail("The access token is too short: it needs at least " + std::to_string(kMinTokenLength) +
           " characters");
    }
    settings.token = *token;
  }

  for (const std::string& connect_string : options.allow) {
    settings.allowed_connect_strings.push_back(FromUtf8(connect_string));
  }
  for (const std::string& path : options.allow_files) {
    AppendLines(ReadFile(path, "allow"), settings.allowed_connect_strings);
  }
  // The variable goes through the same line rules as a file, so its blank and '#' lines are
  // skipped too.
  if (const char* variable = environment("KALVUNE_ALLOW")) {
    AppendLines(variable, settings.allowed_connect_strings);
  }
}

}  // namespace kalvune::host
