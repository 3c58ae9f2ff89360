#include "platform/ado/connect_string.h"

#include <algorithm>

namespace kalvune::ado {

ConnectString::ConnectString(TextView text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t equals = text.find_first_of(u"=;", at);
    if (equals == TextView::npos || text[equals] == u';') {
      const std::size_t end = equals == TextView::npos ? text.size() : equals;
      const TextView key = TrimSpaces(text.substr(at, end - at));
      at = end + 1;
      if (key.empty()) continue;
      pairs_.emplace_back(Text(key), Text());
    } else {
      Text key(TrimSpaces(text.substr(at, equals - at)));
      std::size_t value_start = equals + 1;
      while (value_start < text.size() && text[value_start] == u' ') ++value_start;
      Text value;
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
        at = semicolon == TextView::npos ? text.size() : semicolon + 1;
      } else {
        const std::size_t semicolon = text.find(u';', value_start);
        const std::size_t end = semicolon == TextView::npos ? text.size() : semicolon;
        value = Text(TrimSpaces(text.substr(value_start, end - value_start)));
        at = end + 1;
      }
      pairs_.emplace_back(std::move(key), std::move(value));
    }
    if (pairs_.size() == 1) first_pair_end_ = std::min(at, text.size());
  }
}

std::optional<TextView> ConnectString::Find(TextView key) const {
  for (const auto& [name, value] : pairs_) {
    if (EqualsIgnoreCase(name, key)) return TextView(value);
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
