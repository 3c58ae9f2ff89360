#include "platform/ado/connect_string.h"

#include <algorithm>

namespace kalvune::ado {

namespace {

// Reads the piece of `text` that starts at `at`: its key, and its value (empty, with `paired`
// false, for a piece without "="). Answers where the next piece starts.
std::size_t ReadPiece(TextView text, std::size_t at, TextView& key, Text& value, bool& paired) {
  const std::size_t equals = text.find_first_of(u"=;", at);
  value.clear();
  paired = equals != TextView::npos && text[equals] == u'=';
  if (!paired) {
    const std::size_t end = equals == TextView::npos ? text.size() : equals;
    key = TrimSpaces(text.substr(at, end - at));
    return end + 1;
  }
  key = TrimSpaces(text.substr(at, equals - at));
  std::size_t value_start = equals + 1;
  while (value_start < text.size() && text[value_start] == u' ') ++value_start;
  if (value_start < text.size() && text[value_start] == u'{') {
    std::size_t i = value_start + 1;
    for (; i < text.size(); ++i) {
      if (text[i] != u'}') {
        value += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == u'}') {
        value += u'}';
        ++i;
      } else {
        break;
      }
    }
    const std::size_t semicolon = text.find(u';', i);
    return semicolon == TextView::npos ? text.size() : semicolon + 1;
  }
  const std::size_t semicolon = text.find(u';', value_start);
  const std::size_t end = semicolon == TextView::npos ? text.size() : semicolon;
  value = Text(TrimSpaces(text.substr(value_start, end - value_start)));
  return end + 1;
}

}  // namespace

ConnectString::ConnectString(TextView text) {
  TextView key;
  Text value;
  bool paired = false;
  for (std::size_t at = 0; at < text.size();) {
    at = ReadPiece(text, at, key, value, paired);
    if (paired || !key.empty()) pairs_.emplace_back(Text(key), std::move(value));
  }
}

std::optional<TextView> ConnectString::Find(TextView key) const {
  for (const auto& [name, value] : pairs_) {
    if (EqualsIgnoreCase(name, key)) return TextView(value);
  }
  return std::nullopt;
}

std::optional<LeadingPair> ReadLeadingPair(TextView text) {
  LeadingPair pair;
  bool paired = false;
  for (std::size_t at = 0; at < text.size();) {
    at = ReadPiece(text, at, pair.key, pair.value, paired);
    if (paired || !pair.key.empty()) {
      pair.rest = text.substr(std::min(at, text.size()));
      return pair;
    }
  }
  return std::nullopt;
}

bool NamesPostgresDriver(const ConnectString& connect_string) {
  const std::optional<TextView> driver = connect_string.Find(u"Driver");
  if (!driver) return false;
  return FindIgnoreCase(*driver, u"PostgreSQL") != TextView::npos ||
         FindIgnoreCase(*driver, u"psqlodbc") != TextView::npos;
}

}  // namespace kalvune::ado
