#include "platform/automation/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace kalvune {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

bool IsAscii(TextView text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// Runs an ICU string function that writes into a buffer, growing the buffer once when the first
// guess is too small. ICU reports U_BUFFER_OVERFLOW_ERROR together with the length it needs.
template <class Fn>
Text IcuTransform(TextView text, Fn&& fn) {
  // ICU rejects a null pointer even with length 0, and an empty view may carry one.
  if (text.empty()) return {};
  Text result(text.size() + text.size() / 2 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = fn(result.data(), static_cast<int32_t>(result.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = fn(result.data(), static_cast<int32_t>(result.size()), &status);
  }
  // The case mappings fail only on invalid arguments, which this wrapper never passes.
  result.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return result;
}

Text FoldCase(TextView text) {
  if (IsAscii(text)) {
    Text folded(text);
    for (char16_t& c : folded) c = FoldAscii(c);
    return folded;
  }
  return IcuTransform(text, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
    return u_strFoldCase(dest, capacity, text.data(), static_cast<int32_t>(text.size()),
                         U_FOLD_CASE_DEFAULT, status);
  });
}

}  // namespace

Text FromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  Text result(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more code units than UTF-8 has bytes.
  u_strFromUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), kReplacement, nullptr, &status);
  result.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return result;
}

std::string ToUtf8(TextView text) {
  if (text.empty()) return {};
  // Counted first, so that a large text takes its exact size and not three bytes a unit.
  std::string result(Utf8Length(text), '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), kReplacement, nullptr, &status);
  result.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return result;
}

std::size_t Utf8Length(TextView text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      length += 1;
    } else if (c < 0x800) {
      length += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      length += 4;  // a surrogate pair
      ++i;
    } else {
      length += 3;  // the rest of the plane, and a lone surrogate's replacement character
    }
  }
  return length;
}

bool IsBlank(TextView text) { return text.find_first_not_of(u' ') == TextView::npos; }

Text ToUpper(TextView text) {
  return IcuTransform(text, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
    return u_strToUpper(dest, capacity, text.data(), static_cast<int32_t>(text.size()), "", status);
  });
}

Text ToLower(TextView text) {
  return IcuTransform(text, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
    return u_strToLower(dest, capacity, text.data(), static_cast<int32_t>(text.size()), "", status);
  });
}

int CompareIgnoreCase(TextView a, TextView b) {
  if (a.empty() || b.empty()) return (a.size() > b.size()) - (a.size() < b.size());
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                         static_cast<int32_t>(b.size()),
                                         U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &status);
  return (order > 0) - (order < 0);
}

std::size_t FindIgnoreCase(TextView haystack, TextView needle, std::size_t from) {
  if (from > haystack.size()) return Text::npos;
  if (needle.empty()) return from;
  // ASCII texts, names and keys mostly: every character folds to one, in place.
  const auto ascii = [](TextView text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
  };
  if (ascii(haystack) && ascii(needle)) {
    for (std::size_t at = from; at + needle.size() <= haystack.size(); ++at) {
      if (EqualsIgnoreCase(haystack.substr(at, needle.size()), needle)) return at;
    }
    return Text::npos;
  }
  const Text folded_needle = FoldCase(needle);

  // Fold the haystack code point by code point (folding is context-free, so this equals folding
  // the whole text) and remember where each code point's folding starts: a match must begin and
  // end on such a boundary, or it would split a character.
  Text folded;
  std::vector<std::size_t> origin;  // per folded unit: the haystack position of its code point
  std::vector<bool> starts;         // per folded unit: first unit of a code point's folding
  for (std::size_t i = from; i < haystack.size();) {
    const std::size_t width =
        U16_IS_LEAD(haystack[i]) && i + 1 < haystack.size() && U16_IS_TRAIL(haystack[i + 1]) ? 2
                                                                                             : 1;
    const Text piece = FoldCase(haystack.substr(i, width));
    for (std::size_t k = 0; k < piece.size(); ++k) {
      origin.push_back(i);
      starts.push_back(k == 0);
    }
    folded += piece;
    i += width;
  }
  for (std::size_t k = 0; k + folded_needle.size() <= folded.size(); ++k) {
    const std::size_t end = k + folded_needle.size();
    if (starts[k] && (end == folded.size() || starts[end]) &&
        TextView(folded).substr(k, folded_needle.size()) == folded_needle) {
      return origin[k];
    }
  }
  return Text::npos;
}

Text CaseFoldKey(TextView text) { return FoldCase(text); }

std::size_t IgnoreCaseHash::operator()(TextView text) const {
  // FNV-1a over the folded text; an ASCII text is folded on the fly, without a copy, and hashes
  // as its folded copy would.
  constexpr std::uint64_t kBasis = 14695981039346656037ull;
  const auto step = [](std::uint64_t h, char16_t c) {
    return (h ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
  };
  std::uint64_t h = kBasis;
  for (char16_t c : text) {
    if (c >= 0x80) {
      h = kBasis;
      for (char16_t folded : FoldCase(text)) h = step(h, folded);
      break;
    }
    h = step(h, FoldAscii(c));
  }
  return static_cast<std::size_t>(h);
}

Text DecimalText(std::int64_t number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

}  // namespace kalvune
