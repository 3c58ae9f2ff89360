// The connection-property string that every call brings, and the one reader of it that the
// component's parser, the suite's components and the host share.
//
// The string is a list of properties, key "=" value, separated by ";":
//   ConnectString={Provider=SQLite;Data Source=demo.db};Language=ENG;UserID=3
// Keys and values are trimmed of spaces (U+0020 only). A value that begins with "{" runs to the
// first "}" and may hold ";" and "="; what follows the "}" up to the next ";" is dropped. A value
// without braces runs to the next ";". The list ends at the end of the string or at the first
// empty key. Keys compare without regard to letter case.
//
// The reader only splits the string: what a repeated key means is its reader's rule. The suite's
// components and the host take the first occurrence (PropertyOf); the component's parser raises
// 457 (context/parse.h).
#pragma once

#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune {

// Reads the properties of a string one at a time, in the order written:
//
//   PropertyReader reader(props);
//   for (TextView key, value; reader.Next(key, value);) Use(key, value);
//
// The keys and values are views into the string, which must outlive them.
class PropertyReader {
 public:
  explicit PropertyReader(TextView props) : rest_(props) {}

  // The next property; false when the list has ended.
  bool Next(TextView& key, TextView& value);

 private:
  TextView rest_;
  bool ended_ = false;
};

using PropertyList = std::vector<std::pair<Text, Text>>;

// Every property of the string, in the order written.
PropertyList ParseProperties(TextView props);

// The value of the first occurrence of `key` (found without regard to case), or the empty text
// when it is absent.
Text PropertyOf(TextView props, TextView key);

}  // namespace kalvune
