// ConnectString: the key=value pairs of a connect string, read by ODBC's rules.
//
//   ConnectString pairs(u"Driver={PostgreSQL Unicode};Server=db1;Pwd={a;b}}c}");
//   pairs.Find(u"pwd")  ->  u"a;b}c"
//
// Pairs are separated by ";"; keys and unbraced values are trimmed of spaces; a value in braces
// may hold ";" and "=", and "}}" inside braces stands for "}". A piece without "=" is kept as a
// key with an empty value, for the reader to refuse or ignore as its provider does.
#pragma once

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
  // Where the text after the first pair starts in the text read: for a reader that takes the
  // first pair's meaning and hands the rest on as written (the registry's "Provider=NAME;REST").
  std::size_t first_pair_end() const { return first_pair_end_; }

 private:
  std::vector<std::pair<Text, Text>> pairs_;
  std::size_t first_pair_end_ = 0;
};

// True when the connect string names the PostgreSQL ODBC driver (psqlODBC) as its Driver:
// "PostgreSQL Unicode", "{PostgreSQL ANSI}", a path to psqlodbcw.so and the like.
bool NamesPostgresDriver(const ConnectString& connect_string);

}  // namespace kalvune::ado
