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

// Compares without stopping at the first difference, so that the time a refusal takes tells
// nothing about how much of the token was right.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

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

AccessPolicy::AccessPolicy(std::string token, const std::vector<Text>& allowed_connect_strings)
    : token_(std::move(token)) {
  for (const Text& connect_string : allowed_connect_strings) {
    allowed_.push_back(NormalizeConnectString(connect_string));
  }
}

bool AccessPolicy::Authorized(std::string_view authorization) const {
  if (token_.empty()) return true;
  if (!authorization.starts_with(kBearer)) return false;
  return ConstantTimeEquals(authorization.substr(kBearer.size()), token_);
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
  // Only the plain two-key form is rewritten; anything else (a repeated key, an extra option)
  // must match as written, so that no reading of it can differ from the one allowed.
  const PropertyList properties = ParseProperties(trimmed);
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
