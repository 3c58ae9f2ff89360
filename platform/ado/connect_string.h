// ConnectString: the key=value pairs of a connect string, read by ODBC's rules.
//
//   ConnectString pairs(u"Driver={PostgreSQL Unicode};Server=db1;Pwd={a;b}}c}");
//   pairs.Find(u"pwd")  ->  u"a;b}c"
//
// Pairs are separated by ";"; keys and unbraced values are trimmed of spaces; a value in braces
// may hold ";" and "=", and "}}" inside braces stands for "}". A piece without "=" is kept as a
// key with an empty value, for the reader to refuse or ignore as its provider does.
#pragma once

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

// The first pair of a connect string, read by the same rules, and the text after it as written:
// for a reader that takes the first pair's meaning and hands the rest on (the registry's
// "Provider=NAME;REST"). `key` and `rest` are views into the text read.
struct LeadingPair {
  TextView key;
  Text value;
  TextView rest;
};
std::optional<LeadingPair> ReadLeadingPair(TextView text);

// True when the connect string names the PostgreSQL ODBC driver (psqlODBC) as its Driver:
// "PostgreSQL Unicode", "{PostgreSQL ANSI}", a path to psqlodbcw.so and the like.
bool NamesPostgresDriver(const ConnectString& connect_string);

}  // namespace kalvune::ado
