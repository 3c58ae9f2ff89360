/*
 * Turns text in odbc.ini's format into a list of named connect strings. ParseDataSources walks the
 * lines, gathering each section's key and value pairs, and finish_section hands them to
 * ConnectStringOf when the next header or the end of text arrives. ConnectStringOf chooses by
 * Driver or Provider, renames or drops keys, and Append quotes every value through ConnectValue.
 * ReadDataSourcesFile parses first, then requires the file to be unreadable by others only when
 * MaskSecrets changes some connect string.
 */
#include "host/data_sources_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "host/host_errors.h"
#include "host/private_file.h"
#include "platform/automation/error.h"
#include "platform/automation/secret_mask.h"

namespace kalvune::host {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] void Fail(int line, const std::string& description) {
  Raise(error::kInvalidArgument, kHostErrorSource,
        FromUtf8(fmt::format("data sources, line {}: {}", line, description)));
}

// Strips spaces, tabs and carriage returns at both ends, so files with CRLF line ends parse;
// all-blank text gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

bool IsName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// Keys compare without regard to ASCII case: Driver, driver and DRIVER are one key.
bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A value as a connect string's pair holds it: in braces when it would otherwise end early or
// lose its spaces, "}" doubled inside them.
std::string ConnectValue(std::string_view value) {
  // Example: "acme" stays as written; " a;b}" has a leading space, a ";" and a "}", so it becomes
  // "{ a;b}}}". An empty value stays empty.
  const bool plain =
      value.find_first_of(";{}") == std::string_view::npos && Trimmed(value).size() == value.size();
  if (plain) return std::string(value);
  std::string braced = "{";
  for (char c : value) braced += c == '}' ? std::string("}}") : std::string(1, c);
  return braced + "}";
}

// Removes and returns the first pair, in written order, whose key matches any of `keys`, so when
// both Database and Data Source are given, the one written first wins. Leaves `pairs` unchanged
// when none matches.
std::optional<std::string> Take(Pairs& pairs, std::initializer_list<std::string_view> keys) {
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    for (std::string_view key : keys) {
      if (SameKey(it->first, key)) {
        std::string value = std::move(it->second);
        pairs.erase(it);
        return value;
      }
    }
  }
  return std::nullopt;
}

// Pairs are joined by ";" with no separator before the first or after the last.
void Append(std::string& connect_string, std::string_view key, std::string_view value) {
  if (!connect_string.empty()) connect_string += ';';
  connect_string += fmt::format("{}={}", key, ConnectValue(value));
}

// The connect string of one section, begun on line `line`.
std::string ConnectStringOf(Pairs pairs, int line) {
  std::string connect_string;
  const bool has_driver = std::any_of(
      pairs.begin(), pairs.end(), [](const auto& pair) { return SameKey(pair.first, "Driver"); });
  // With a Driver every pair goes through unchanged and in written order, Driver included, even a
  // Provider.
  if (has_driver) {
    for (const auto& [key, value] : pairs) Append(connect_string, key, value);
    return connect_string;
  }
  // Provider is taken out so it is written first and not again among the rest.
  const std::optional<std::string> provider = Take(pairs, {"Provider"});
  if (!provider) Fail(line, "the data source names neither a Driver nor a Provider");
  Append(connect_string, "Provider", *provider);
  // Description is removed and never reaches the connect string.
  Take(pairs, {"Description"});
  if (SameKey(*provider, "SQLite")) {
    const std::optional<std::string> path = Take(pairs, {"Database", "Data Source"});
    // The path must start with "/"; a missing or relative path fails on the section's header line.
    if (!path || !path->starts_with('/')) {
      Fail(line, "a SQLite data source needs the absolute path of its file as its Database");
    }
    // Written as Data Source whichever of the two keys held it.
    Append(connect_string, "Data Source", *path);
  } else if (SameKey(*provider, "PostgreSQL")) {
    // UID and Username both become user, PWD and Password both become password; keys not listed
    // keep their name, and values are untouched.
    static constexpr std::pair<std::string_view, std::string_view> kLibpq[] = {
        {"Server", "host"},   {"Port", "port"},    {"Database", "dbname"},  {"UID", "user"},
        {"Username", "user"}, {"PWD", "password"}, {"Password", "password"}};
    for (auto& [key, value] : pairs) {
      for (const auto& [odbc, libpq] : kLibpq) {
        if (SameKey(key, odbc)) key = libpq;
      }
    }
  }
  // The remaining pairs follow in written order, for every provider.
  for (const auto& [key, value] : pairs) Append(connect_string, key, value);
  return connect_string;
}

}  // namespace

DataSourceList ParseDataSources(std::string_view text) {
  DataSourceList list;
  std::optional<std::string> name;
  Pairs pairs;
  int line_number = 0, section_line = 0;
  // Does nothing before the first header. Names are compared without regard to case, so [Acme]
  // after [acme] fails, reporting the later section's header line.
  const auto finish_section = [&] {
    if (!name) return;
    const Text key = FromUtf8(*name);
    if (std::any_of(list.begin(), list.end(),
                    [&](const auto& named) { return EqualsIgnoreCase(named.first, key); })) {
      Fail(section_line, "the data source " + *name + " is named twice");
    }
    list.emplace_back(key, FromUtf8(ConnectStringOf(std::move(pairs), section_line)));
    // Resets the moved-from pairs so the next section starts empty.
    pairs.clear();
  };
  std::istringstream stream{std::string(text)};
  for (std::string raw; std::getline(stream, raw);) {
    ++line_number;
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      finish_section();
      // "[]" fails because an empty name is not a name; "[ acme ]" is accepted as "acme".
      if (line.back() != ']' || !IsName(Trimmed(line.substr(1, line.size() - 2)))) {
        Fail(line_number,
             "a data source's name is letters, digits, \".\", \"_\" and \"-\" "
             "between [ and ]");
      }
      name = std::string(Trimmed(line.substr(1, line.size() - 2)));
      section_line = line_number;
      continue;
    }
    const std::size_t equals = line.find('=');
    // Checked before the "=" test, so any line before the first header reports the missing
    // section.
    if (!name) Fail(line_number, "a setting before the first [data source]");
    if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)).empty()) {
      Fail(line_number, "expected KEY = VALUE");
    }
    std::string key(Trimmed(line.substr(0, equals)));
    // A key repeated in one section fails even when written in another case.
    if (std::any_of(pairs.begin(), pairs.end(),
                    [&](const auto& pair) { return SameKey(pair.first, key); })) {
      Fail(line_number, key + " is given twice");
    }
    // Everything after the first "=" is the value, so "a=b=c" gives "b=c"; "PWD =" gives an empty
    // value.
    pairs.emplace_back(std::move(key), std::string(Trimmed(line.substr(equals + 1))));
  }
  // The last section has no following header, so it is finished here.
  finish_section();
  return list;
}

DataSourceList ReadDataSourcesFile(const std::string& path) {
  const PrivateFile file = PrivateFile::Read(path, "data-sources");
  DataSourceList list = ParseDataSources(file.contents());
  // A data source holds a secret when masking changes its connect string.
  const bool holds_secret = std::any_of(list.begin(), list.end(), [](const auto& named) {
    return MaskSecrets(named.second) != named.second;
  });
  if (holds_secret) file.RequireUnreadableByOthers();
  return list;
}

}  // namespace kalvune::host
