// The suite's reader of the connection-property string that every call brings.
//
// The string is a list of properties, key "=" value, separated by ";":
//   ConnectString={Provider=SQLite;Data Source=demo.db};Language=ENG;UserID=3
// Keys and values are trimmed of spaces (U+0020 only). A value that begins with "{" runs to the
// first "}" and may hold ";" and "="; what follows the "}" up to the next ";" is dropped. A value
// without braces runs to the next ";". The list ends at the end of the string or at the first
// empty key. Keys compare without regard to letter case; when a key occurs twice, the first
// occurrence counts. These are the component's own rules, read here without depending on it.
#pragma once

#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::suite {

using PropertyList = std::vector<std::pair<Text, Text>>;

// Every property of the string, in the order written.
PropertyList ParseProperties(TextView props);

// The value of `key` (found without regard to case), or the empty text when it is absent.
Text PropertyOf(TextView props, TextView key);

}  // namespace kalvune::suite
