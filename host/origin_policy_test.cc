/*
 * Checks OriginPolicy against tables of Host headers and Origin values. Loopback names in any case
 * and with any port, names under localhost, the bind address and the configured public host pass.
 * Look-alike names that only start or end with a loopback name, an unclosed bracket, an empty
 * header and wildcard bind addresses fail.
 */
#include "host/origin_policy.h"

#include <gtest/gtest.h>

namespace kalvune::host {
namespace {

TEST(OriginPolicy, AnswersOnlyToLoopbackNamesAndItsPublicHosts) {
  // The public host is given in mixed case, so the lower-case Host below passes only because both
  // sides are lowered.
  const OriginPolicy policy("127.0.0.1", {"Books.Example.com"}, {});
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", true},
      {"127.0.0.1", true},
      {"127.5.6.7:80", true},
      {"localhost:8080", true},
      {"LOCALHOST", true},
      {"app.localhost:8080", true},
      {"[::1]:8080", true},
      {"books.example.com:8080", true},
      {"attacker.example:8080", false},
      {"localhost.attacker.example", false},
      {"", false},
      {"[::1", false},
      {"10.0.0.1:8080", false},
      {"127.0.0.1.nip.io", false},
  };
  // The streamed host names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(policy.HostAllowed(c.host), c.allowed) << c.host;
}

TEST(OriginPolicy, AcceptsItsOwnBindAddressButNoWildcard) {
  EXPECT_TRUE(OriginPolicy("192.0.2.7", {}, {}).HostAllowed("192.0.2.7:8080"));
  EXPECT_FALSE(OriginPolicy("0.0.0.0", {}, {}).HostAllowed("0.0.0.0:8080"));
  EXPECT_FALSE(OriginPolicy("::", {}, {}).HostAllowed("[::]:8080"));
}

TEST(OriginPolicy, RefusesForeignOriginsUnlessAllowed) {
  // The configured origin ends with '/' and only its https form is listed, so the http form below
  // is refused.
  const OriginPolicy policy("127.0.0.1", {}, {"https://books.example.com/"});
  EXPECT_TRUE(policy.OriginAllowed("", "127.0.0.1:8080")) << "not a browser's cross-origin call";
  EXPECT_TRUE(policy.OriginAllowed("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_TRUE(policy.OriginAllowed("https://books.example.com", "127.0.0.1:8080"));
  EXPECT_TRUE(policy.IsCorsOrigin("HTTPS://Books.Example.com"));
  EXPECT_FALSE(policy.OriginAllowed("http://127.0.0.1:9999", "127.0.0.1:8080"));
  // A "null" origin is neither the host's own nor listed, so it is refused like any other page.
  EXPECT_FALSE(policy.OriginAllowed("null", "127.0.0.1:8080"));
  EXPECT_FALSE(policy.OriginAllowed("http://books.example.com", "127.0.0.1:8080"));
  EXPECT_FALSE(policy.IsCorsOrigin("http://127.0.0.1:8080"));
}

}  // namespace
}  // namespace kalvune::host
