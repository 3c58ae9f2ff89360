// Which names a client may reach the host under, and which web pages may call its API.
//
// A web page can point a name it controls at 127.0.0.1 (DNS rebinding) and then read whatever a
// host on the loopback answers; its requests carry that name in their Host header. So the host
// answers only requests whose Host is a loopback name or address, the address it listens on, or
// a name given as a public host. And a browser's API call from another page (an Origin that is
// not the host's own) is refused unless that origin is allowed for cross-origin calls (CORS).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalvune::host {

class OriginPolicy {
 public:
  OriginPolicy(std::string bind_address, std::vector<std::string> public_hosts,
               std::vector<std::string> cors_origins);

  // `host` is the Host header ("127.0.0.1:8080", "[::1]:8080", "localhost").
  bool HostAllowed(std::string_view host) const;
  // True when a request with these headers may call the API: no Origin (not a browser's
  // cross-origin call), the host's own origin, or an allowed cross-origin one.
  bool OriginAllowed(std::string_view origin, std::string_view host) const;
  // True for an origin allowed by --cors-origin: its answers carry the CORS headers.
  bool IsCorsOrigin(std::string_view origin) const;

 private:
  std::string bind_address_;
  std::vector<std::string> public_hosts_;  // lower case
  std::vector<std::string> cors_origins_;  // lower case, without a trailing '/'
};

}  // namespace kalvune::host
