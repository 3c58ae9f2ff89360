/*
 * Splits a connect string into key/value pairs in one left-to-right scan.
 * ConnectStringReader::Next moves a single offset through the text and yields one pair per call.
 * ConnectString drains a reader into a vector that Find and the PostgreSQL checks search.
 */
#include "platform/ado/connect_string.h"

#include <algorithm>

namespace kalvune::ado {

bool ConnectStringReader::Next(TextView& key, Text& value) {
  while (at_ < text_.size()) {
    // Whichever of "=" and ";" comes first decides the piece. For "Trusted;Server=x", "Trusted" is
    // a key with an empty value.
    const std::size_t equals = text_.find_first_of(u"=;", at_);
    value.clear();
    if (equals == TextView::npos || text_[equals] == u';') {
      const std::size_t end = equals == TextView::npos ? text_.size() : equals;
      key = TrimSpaces(text_.substr(at_, end - at_));
      at_ = end + 1;
      // Empty pieces, as in ";;", are skipped.
      if (key.empty()) continue;
      return true;
    }
    key = TrimSpaces(text_.substr(at_, equals - at_));
    std::size_t value_start = equals + 1;
    while (value_start < text_.size() && text_[value_start] == u' ') ++value_start;
    // "{a;b}}c}" yields "a;b}c". Text between the closing brace and the next ";" is dropped, and
    // an unclosed brace takes the rest of the text.
    if (value_start < text_.size() && text_[value_start] == u'{') {
      std::size_t i = value_start + 1;
      for (; i < text_.size(); ++i) {
        if (text_[i] != u'}') {
          value += text_[i];
        } else if (i + 1 < text_.size() && text_[i + 1] == u'}') {
          value += u'}';
          ++i;
        } else {
          break;
        }
      }
      const std::size_t semicolon = text_.find(u';', i);
      at_ = semicolon == TextView::npos ? text_.size() : semicolon + 1;
    } else {
      const std::size_t semicolon = text_.find(u';', value_start);
      const std::size_t end = semicolon == TextView::npos ? text_.size() : semicolon;
      value.assign(TrimSpaces(text_.substr(value_start, end - value_start)));
      // at_ can pass the text's end by one, which ends the loop and is why rest() clamps it.
      at_ = end + 1;
    }
    return true;
  }
  return false;
}

ConnectString::ConnectString(TextView text) {
  ConnectStringReader reader(text);
  TextView key;
  Text value;
  while (reader.Next(key, value)) pairs_.emplace_back(Text(key), value);
}

std::optional<TextView> ConnectString::Find(TextView key) const {
  for (const auto& [name, value] : pairs_) {
    if (EqualsIgnoreCase(name, key)) return TextView(value);
  }
  return std::nullopt;
}

bool NamesPostgresDriver(const ConnectString& connect_string) {
  const std::optional<TextView> driver = connect_string.Find(u"Driver");
  return driver && IsPostgresDriver(*driver);
}

bool IsPostgresDriver(TextView driver) {
  return FindIgnoreCase(driver, u"PostgreSQL") != TextView::npos ||
         FindIgnoreCase(driver, u"psqlodbc") != TextView::npos;
}

}  // namespace kalvune::ado
