#include "host/access_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "context/parse.h"
#include "host/host_errors.h"
#include "platform/ado/provider_registry.h"
#include "platform/automation/error.h"
#include "platform/automation/property_string.h"
#include "platform/automation/secret_mask.h"

namespace kalvune::host {
namespace {

constexpr std::string_view kBearer = "Bearer ";

// The "ConnectString" as the component reads it; none when its parser rejects the string or the
// key is absent (the component then fails before it opens anything).
std::optional<Text> ComponentConnectString(TextView props) {
  try {
    const Ref<CParse> parser = New<CParse>();
    parser->ParseString(props);
    return parser->ConStr();
  } catch (const AutomationError&) {
    return std::nullopt;
  }
}

[[noreturn]] void RefuseDatabase(TextView connect_string) {
  Raise(kPermissionDenied, kHostErrorSource,
        u"The host does not allow the database \"" + MaskSecrets(connect_string) +
            u"\"; start it with --allow to open it");
}

}  // namespace

AccessPolicy::AccessPolicy(std::string_view token,
                           const std::vector<Text>& allowed_connect_strings) {
  if (!token.empty()) token_digest_ = DigestOf(token);
  for (const Text& connect_string : allowed_connect_strings) {
    allowed_.push_back(NormalizeConnectString(connect_string));
  }
}

AccessPolicy::AccessPolicy(const TokenDigest& token_digest,
                           const std::vector<Text>& allowed_connect_strings)
    : AccessPolicy(std::string_view(), allowed_connect_strings) {
  token_digest_ = token_digest;
}

bool AccessPolicy::Authorized(std::string_view authorization) const {
  if (!token_digest_) return true;
  const std::string_view token = BearerToken(authorization);
  return !token.empty() && SameDigest(DigestOf(token), *token_digest_);
}

std::string_view AccessPolicy::BearerToken(std::string_view authorization) {
  if (!authorization.starts_with(kBearer)) return {};
  return authorization.substr(kBearer.size());
}

Text AccessPolicy::CheckArguments(const MethodSignature& method,
                                  const std::vector<Variant>& args) const {
  std::optional<Text> first;
  for (std::size_t i = 0; i < method.params.size() && i < args.size(); ++i) {
    if (method.params[i].is_property_string() && args[i].IsText()) {
      Text database = CheckPropertyString(*args[i].get_if<Text>());
      if (!first) first = std::move(database);
    }
  }
  return first.value_or(Text());
}

Text AccessPolicy::CheckPropertyString(TextView props) const {
  const Text suite_reading = PropertyOf(props, u"ConnectString");
  const Text database = NormalizeConnectString(suite_reading);
  if (!IsBlank(suite_reading) && !Allowed(database)) RefuseDatabase(suite_reading);
  // Both readings share the platform's reader, so they differ only where the component refuses
  // the string (a repeated key); a reading that agrees is checked already.
  const std::optional<Text> component_reading = ComponentConnectString(props);
  if (component_reading && *component_reading != suite_reading && !IsBlank(*component_reading) &&
      !Allowed(NormalizeConnectString(*component_reading))) {
    RefuseDatabase(*component_reading);
  }
  return database;
}

bool AccessPolicy::Allowed(const Text& normalized) const {
  return std::find(allowed_.begin(), allowed_.end(), normalized) != allowed_.end();
}

bool AccessPolicy::IsLoopbackAddress(std::string_view address) {
  const std::string text(address);
  if (text == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

Text AccessPolicy::NormalizeConnectString(TextView connect_string) {
  const TextView trimmed = TrimSpaces(connect_string);
  // Only the plain forms are rewritten; anything else (a repeated key, an extra option) must
  // match as written, so that no reading of it can differ from the one allowed.
  const PropertyList properties = ParseProperties(trimmed);
  if (trimmed.find(u'{') == TextView::npos && properties.size() == 1 &&
      EqualsIgnoreCase(properties[0].first, u"DSN") && !IsBlank(properties[0].second)) {
    return u"DSN=" + ToLower(properties[0].second);
  }
  if (trimmed.find(u'{') != TextView::npos || properties.size() != 2 ||
      !EqualsIgnoreCase(properties[0].first, u"Provider") ||
      !EqualsIgnoreCase(properties[0].second, u"SQLite") ||
      !EqualsIgnoreCase(properties[1].first, u"Data Source") || IsBlank(properties[1].second)) {
    return Text(trimmed);
  }
  // The very name the SQLite provider opens, as it makes it.
  const ado::ProviderChoice choice = ado::ProviderRegistry::Instance().Choose(trimmed);
  return u"Provider=SQLite;" + choice.provider->CanonicalConnectString(choice.connect_string);
}

}  // namespace kalvune::host
