// Automation text: UTF-16 strings, as the automation runtime keeps them.
//
// Positions and lengths count UTF-16 code units. Text becomes UTF-8 only at the edges of the
// system (command line, HTTP, logs, database APIs that prefer UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalvune {

using Text = std::u16string;
using TextView = std::u16string_view;

// UTF-8 <-> UTF-16. Ill-formed input is replaced by U+FFFD, never rejected.
Text FromUtf8(std::string_view utf8);
std::string ToUtf8(TextView text);
// The bytes that ToUtf8(text) takes.
std::size_t Utf8Length(TextView text);

// Removes leading and trailing U+0020 only; tabs and other white space stay. Inline: every
// property and member name passes through them.
inline TextView TrimLeadingSpaces(TextView text) {
  const std::size_t first = text.find_first_not_of(u' ');
  return first == TextView::npos ? TextView() : text.substr(first);
}
inline TextView TrimTrailingSpaces(TextView text) {
  const std::size_t last = text.find_last_not_of(u' ');
  return last == TextView::npos ? TextView() : text.substr(0, last + 1);
}
inline TextView TrimSpaces(TextView text) { return TrimTrailingSpaces(TrimLeadingSpaces(text)); }

// True when nothing remains after TrimSpaces.
bool IsBlank(TextView text);

// Full Unicode case mapping (ICU, root locale).
Text ToUpper(TextView text);
Text ToLower(TextView text);

// Comparison without regard to letter case (ICU case folding): the rule of keys, ProgIDs and
// the runtime's text comparison mode.
int CompareIgnoreCase(TextView a, TextView b);
// An ASCII letter in lower case; any other code unit as it is. Without a branch: it runs for
// every character of every name compared.
inline char16_t FoldAscii(char16_t c) {
  const bool upper = static_cast<unsigned>(c - u'A') < 26u;
  return static_cast<char16_t>(c | (upper << 5));
}
inline bool EqualsIgnoreCase(TextView a, TextView b) {
  // Member and key names are ASCII: compared here in one pass, without ICU and without a copy.
  // Case folding maps each character on its own and never to nothing, so as long as both texts
  // are ASCII, the first differing letter, or one text ending before the other, decides.
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] >= 0x80 || b[i] >= 0x80) return CompareIgnoreCase(a, b) == 0;
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return a.size() == b.size();
}
// Position of the first occurrence of needle at or after from, compared without regard to case;
// Text::npos when absent.
std::size_t FindIgnoreCase(TextView haystack, TextView needle, std::size_t from = 0);
// Key of a text for hashing under EqualsIgnoreCase.
Text CaseFoldKey(TextView text);

struct IgnoreCaseHash {
  using is_transparent = void;
  std::size_t operator()(TextView text) const;
};
struct IgnoreCaseEqual {
  using is_transparent = void;
  bool operator()(TextView a, TextView b) const { return EqualsIgnoreCase(a, b); }
};

// Decimal digits of a number, with a leading "-" when negative: how numbers are written into
// SQL text and HTML.
Text DecimalText(std::int64_t number);

}  // namespace kalvune
