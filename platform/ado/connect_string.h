// ConnectString: the key=value pairs of a connect string, read by ODBC's rules.
//
//   ConnectString pairs(u"Driver={PostgreSQL Unicode};Server=db1;Pwd={a;b}}c}");
//   pairs.Find(u"pwd")  ->  u"a;b}c"
//
// Pairs are separated by ";"; keys and unbraced values are trimmed of spaces; a value in braces
// may hold ";" and "=", and "}}" inside braces stands for "}". A piece without "=" is kept as a
// key with an empty value, for the reader to refuse or ignore as its provider does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::ado {

class ConnectString {
 public:
  explicit ConnectString(TextView text);

  const std::vector<std::pair<Text, Text>>& pairs() const { return pairs_; }
  // The value of the first pair whose key is `key` (without regard to case).
  std::optional<TextView> Find(TextView key) const;

 private:
  std::vector<std::pair<Text, Text>> pairs_;
};

// Reads the pairs of a connect string one at a time, by the same rules, keeping none: for a
// reader that looks at each pair once, at every open (provider_registry.h). A piece without "="
// is a key with an empty value, as above.
class ConnectStringReader {
 public:
  explicit ConnectStringReader(TextView text) : text_(text) {}

  // Reads the next pair: `key` is a view into the text, `value` its value (unbraced). False past
  // the last pair.
  bool Next(TextView& key, Text& value);
  // The text after the pairs read so far, as written.
  TextView rest() const { return text_.substr(std::min(at_, text_.size())); }

 private:
  TextView text_;
  std::size_t at_ = 0;
};

// True when the connect string names the PostgreSQL ODBC driver (psqlODBC) as its Driver:
// "PostgreSQL Unicode", "{PostgreSQL ANSI}", a path to psqlodbcw.so and the like.
bool NamesPostgresDriver(const ConnectString& connect_string);
// The same of a Driver's value.
bool IsPostgresDriver(TextView driver);

}  // namespace kalvune::ado
