/*
 * Masks secret values in text. MaskSecrets visits each "=" in turn, reads the key backwards from
 * it and, when IsSecretKey accepts that key, copies the text up to the value and writes kMask in
 * place of the value. MaskKnownSecret instead replaces a given literal value wherever it appears,
 * with no key needed.
 */
#include "platform/automation/secret_mask.h"

#include <array>
#include <string_view>

namespace kalvune {
namespace {

constexpr TextView kMask = u"***";

bool IsSecretKey(TextView key) {
  static constexpr std::array<std::u16string_view, 6> kSecretParts = {
      u"pwd", u"pass", u"secret", u"token", u"apikey", u"credential"};
  // Lower-cased first, so "PWD" contains "pwd"; a part may stand anywhere in the key, so
  // "client_secret" and "AccessToken" both match.
  const Text folded = ToLower(key);
  for (std::u16string_view part : kSecretParts) {
    if (folded.find(part) != Text::npos) return true;
  }
  return false;
}

// Characters that end a key when reading backwards from its "=".
bool EndsKey(char16_t c) {
  return c == u';' || c == u'{' || c == u'}' || c == u' ' || c == u'\t' || c == u',' || c == u'(' ||
         c == u'"' || c == u'\'' || c == u'\n' || c == u'\r';
}

}  // namespace

Text MaskSecrets(TextView text) {
  Text masked;
  masked.reserve(text.size());
  std::size_t copied = 0;  // text before this position is already in `masked`
  for (std::size_t equals = text.find(u'='); equals != TextView::npos;
       equals = text.find(u'=', equals + 1)) {
    // This skips an "=" inside a value that is already masked: in "Pwd=a=b;c=d" the value runs to
    // the ";" at 7, so the "=" at 5 is passed over.
    if (equals < copied) continue;
    std::size_t key_end = equals;  // spaces may stand between the key and its "="
    while (key_end > copied && text[key_end - 1] == u' ') --key_end;
    std::size_t key_start = key_end;
    while (key_start > copied && !EndsKey(text[key_start - 1])) --key_start;
    if (!IsSecretKey(text.substr(key_start, key_end - key_start))) continue;

    std::size_t value_start = equals + 1;
    while (value_start < text.size() && text[value_start] == u' ') ++value_start;
    std::size_t value_end;
    if (value_start < text.size() && text[value_start] == u'{') {
      const std::size_t close = text.find(u'}', value_start);
      value_end = close == TextView::npos ? text.size() : close + 1;
    } else {
      // An unbraced value also ends at "}", so a secret last inside a braced connect string keeps
      // that closing brace.
      value_end = text.find_first_of(u";}", value_start);
      if (value_end == TextView::npos) value_end = text.size();
    }
    masked.append(text.substr(copied, value_start - copied));
    masked.append(kMask);
    copied = value_end;
  }
  masked.append(text.substr(copied));
  return masked;
}

Text MaskKnownSecret(TextView text, TextView secret) {
  Text masked(text);
  // This also returns before an empty secret is searched, which would match at every position.
  if (secret.size() < 3) return masked;
  for (std::size_t at = masked.find(secret); at != Text::npos;
       at = masked.find(secret, at + kMask.size())) {
    masked.replace(at, secret.size(), kMask);
  }
  return masked;
}

}  // namespace kalvune
