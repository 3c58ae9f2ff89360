// Where `kalvune serve` takes its secrets from, so that they stay out of the process list: the
// access token from --token, --token-file or KALVUNE_TOKEN, and the connect strings that calls
// may open (which may hold passwords) from --allow, --allow-file or KALVUNE_ALLOW.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/server_settings.h"

namespace kalvune::host {

inline constexpr std::size_t kMinTokenLength = 16;

struct SecretOptions {
  std::optional<std::string> token{};       // --token
  std::optional<std::string> token_file{};  // --token-file
  std::vector<std::string> allow{};         // --allow, repeatable
  std::vector<std::string> allow_files{};   // --allow-file, repeatable
};

// Reads an environment variable; null when it is not set.
using EnvironmentReader = std::function<const char*(const char*)>;

// Sets the token and the allowed connect strings of `settings`:
// - the token is --token, else the first line of --token-file, else KALVUNE_TOKEN (more than one
//   of the options is a usage error); when set, it must hold at least 16 characters and not be
//   blank;
// - the connect strings are those of --allow, of each --allow-file (one a line; blank lines and
//   lines that begin with '#' are skipped) and of KALVUNE_ALLOW (one a line).
// Raises 5 with a description that never quotes the token.
void ApplySecrets(const SecretOptions& options, const EnvironmentReader& environment,
                  ServerSettings& settings);

}  // namespace kalvune::host
