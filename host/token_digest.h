// Access tokens as the host keeps them: a SHA-256 digest of each, never the token itself.
//
// The host's tokens are long random keys (NewTenantToken: 256 random bits after the tenant's name)
// or an operator's token of 16 characters or more; a fast digest serves them, where a slow
// password hash would cost every request. Digests are compared in constant time, so that the
// time a refusal takes tells nothing of how close a guess came. The digest is OpenSSL's libcrypto
// (EVP), the random bytes its RAND_bytes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kalvune::host {

using TokenDigest = std::array<unsigned char, 32>;

// SHA-256 of `token`.
TokenDigest DigestOf(std::string_view token);
// True when both digests are equal, in a time that does not depend on where they differ.
bool SameDigest(const TokenDigest& a, const TokenDigest& b);

// "sha256:" then 64 lower-case hexadecimal digits, as the tenants file keeps a digest.
std::string DigestText(const TokenDigest& digest);
// The digest that DigestText wrote; none for any other text.
std::optional<TokenDigest> ParseDigestText(std::string_view text);

// A new token for `tenant`: "kv_" TENANT "_" then 256 random bits in base64url (43 characters),
// so that the token names its tenant and a leaked token in a log is recognised for what it is.
std::string NewTenantToken(std::string_view tenant);
// The tenant that a token made by NewTenantToken names; none for another token.
std::optional<std::string_view> TenantOfToken(std::string_view token);

}  // namespace kalvune::host
