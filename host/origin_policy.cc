/*
 * Reduces Host headers and Origin values to lower-case strings so they can be compared as plain
 * strings. The constructor reduces the bind address and public hosts to bare names, and the CORS
 * origins to origins without trailing slashes, once. Each check then reduces the request's value
 * the same way before comparing it. HostAllowed looks only at the name in the Host header, while
 * OriginAllowed compares a whole origin against the Host header with its port.
 */
#include "host/origin_policy.h"

#include <algorithm>

#include "host/access_policy.h"

namespace kalvune::host {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string Origin(std::string_view origin) {
  std::string lower = Lower(origin);
  while (!lower.empty() && lower.back() == '/') lower.pop_back();
  return lower;
}

// "[::1]:8080" -> "::1", "localhost:8080" -> "localhost"; lower case.
std::string HostName(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t end = host.find(']');
    // A bracket that is never closed gives an empty name, which HostAllowed refuses, so "[::1"
    // fails.
    return end == std::string_view::npos ? std::string() : Lower(host.substr(1, end - 1));
  }
  // Without a ':' find gives npos, and substr then keeps the whole text.
  return Lower(host.substr(0, host.find(':')));
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// A bind address holding ':' is an IPv6 literal without brackets; wrapping it in brackets makes
// HostName keep its colons instead of cutting at the first one, so "::1" stays "::1".
OriginPolicy::OriginPolicy(std::string bind_address, std::vector<std::string> public_hosts,
                           std::vector<std::string> cors_origins)
    : bind_address_(HostName(bind_address.find(':') != std::string::npos ? "[" + bind_address + "]"
                                                                         : bind_address)) {
  for (const std::string& host : public_hosts) public_hosts_.push_back(HostName(host));
  for (const std::string& origin : cors_origins) cors_origins_.push_back(Origin(origin));
}

bool OriginPolicy::HostAllowed(std::string_view host) const {
  const std::string name = HostName(host);
  if (name.empty()) return false;
  // Browsers resolve "localhost" and every name under it to the loopback themselves.
  if (AccessPolicy::IsLoopbackAddress(name) || EndsWith(name, ".localhost")) return true;
  if (name == bind_address_ && name != "0.0.0.0" && name != "::") return true;
  return std::find(public_hosts_.begin(), public_hosts_.end(), name) != public_hosts_.end();
}

bool OriginPolicy::OriginAllowed(std::string_view origin, std::string_view host) const {
  if (origin.empty()) return true;
  const std::string normalised = Origin(origin);
  return normalised == "http://" + Lower(host) || normalised == "https://" + Lower(host) ||
         IsCorsOrigin(origin);
}

bool OriginPolicy::IsCorsOrigin(std::string_view origin) const {
  return !origin.empty() && std::find(cors_origins_.begin(), cors_origins_.end(), Origin(origin)) !=
                                cors_origins_.end();
}

}  // namespace kalvune::host
