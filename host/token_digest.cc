/*
 * Makes, digests, prints and parses tenant tokens with OpenSSL's libcrypto. DigestOf hashes a
 * token, and DigestText and ParseDigestText convert a digest to and from the tenants file's text
 * form. SameDigest compares digests, and TenantOfToken reads the tenant's name back out of a
 * token's prefix.
 */
#include "host/token_digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "host/host_errors.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

constexpr std::string_view kDigestPrefix = "sha256:";
constexpr std::string_view kTokenPrefix = "kv_";
constexpr std::size_t kRandomBytes = 32;  // 256 bits

[[noreturn]] void RaiseCryptoFailure(const char* what) {
  Raise(error::kInvalidArgument, kHostErrorSource,
        FromUtf8(std::string("libcrypto could not ") + what));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only lower-case digits count, so a digest written in upper case does not parse.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

TokenDigest DigestOf(std::string_view token) {
  TokenDigest digest{};
  unsigned int size = 0;
  if (EVP_Digest(token.data(), token.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    RaiseCryptoFailure("compute a SHA-256 digest");
  }
  return digest;
}

bool SameDigest(const TokenDigest& a, const TokenDigest& b) {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string DigestText(const TokenDigest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(kDigestPrefix);
  for (unsigned char byte : digest) {
    // Each byte becomes two digits, high half first: 0xa7 gives "a7".
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

std::optional<TokenDigest> ParseDigestText(std::string_view text) {
  if (!text.starts_with(kDigestPrefix)) return std::nullopt;
  text.remove_prefix(kDigestPrefix.size());
  TokenDigest digest{};
  // Exactly 64 digits must follow the prefix; shorter, longer or trailing text is refused.
  if (text.size() != 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return digest;
}

std::string NewTenantToken(std::string_view tenant) {
  static constexpr char kBase64Url[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char random[kRandomBytes + 1] = {};  // one byte of padding for the last group
  if (RAND_bytes(random, kRandomBytes) != 1) RaiseCryptoFailure("make random bytes");
  std::string token = std::string(kTokenPrefix) + std::string(tenant) + "_";
  for (std::size_t i = 0; i < kRandomBytes; i += 3) {
    const unsigned group = random[i] << 16 | random[i + 1] << 8 | random[i + 2];
    // The 32 bytes make ten whole groups of 3 (40 characters) and a last group at i = 30 with 2
    // bytes. Its 16 bits need 3 characters, and the zero byte at random[32] fills the group, so
    // the random part is 43 characters with no "=" padding.
    const std::size_t chars = i + 3 <= kRandomBytes ? 4 : (kRandomBytes - i) + 1;
    for (std::size_t c = 0; c < chars; ++c) token += kBase64Url[(group >> (18 - 6 * c)) & 63];
  }
  OPENSSL_cleanse(random, sizeof random);
  return token;
}

std::optional<std::string_view> TenantOfToken(std::string_view token) {
  if (!token.starts_with(kTokenPrefix)) return std::nullopt;
  token.remove_prefix(kTokenPrefix.size());
  // Tenant names hold no "_", so the first one ends the name even when the random part holds more:
  // "kv_acme_x_y" gives "acme". An empty name is refused.
  const std::size_t end = token.find('_');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  return token.substr(0, end);
}

}  // namespace kalvune::host
