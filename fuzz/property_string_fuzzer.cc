// The platform's reader of property strings (platform/automation/property_string.h).
//
// Rules checked beyond "no crash, no sanitizer report": the properties read, written back as a
// property string by the reader's own rules and read again, come out the same; PropertyOf finds
// the first occurrence of each key.
#include <unordered_map>

#include "fuzz/fuzz_support.h"
#include "platform/automation/property_string.h"

namespace kalvune {
namespace {

// A property string that reads back as `properties`. A value that holds ";" or starts with "{"
// is braced; such a value never holds "}", since only a braced value can hold ";".
Text Written(const PropertyList& properties) {
  Text text;
  for (const auto& [key, value] : properties) {
    if (!text.empty()) text += u';';
    text += key;
    text += u'=';
    const bool braced = value.find(u';') != Text::npos || (!value.empty() && value[0] == u'{');
    if (braced) {
      fuzz::Require(value.find(u'}') == Text::npos, "a value that needs braces holds \"}\"");
      text += u'{' + value + u'}';
    } else {
      text += value;
    }
  }
  return text;
}

}  // namespace
}  // namespace kalvune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvune;
  const Text props = fuzz::TextOf(data, size);
  const PropertyList properties = ParseProperties(props);
  for (const auto& [key, value] : properties) {
    fuzz::Require(!key.empty(), "an empty key was read");
    fuzz::Require(key.find(u'=') == Text::npos, "a key holds \"=\"");
    fuzz::Require(TrimSpaces(key).size() == key.size() && TrimSpaces(value).size() == value.size(),
                  "a key or a value keeps its outer spaces");
  }
  fuzz::Require(ParseProperties(Written(properties)) == properties,
                "the properties written back do not read the same");

  // The value of each key's first occurrence. PropertyOf reads the whole string each time: a few
  // keys are enough.
  std::unordered_map<TextView, TextView, IgnoreCaseHash, IgnoreCaseEqual> first;
  for (const auto& [key, value] : properties) first.emplace(key, value);
  for (std::size_t i = 0; i < properties.size() && i < 8; ++i) {
    const Text& key = properties[i].first;
    fuzz::Require(PropertyOf(props, key) == first.at(key),
                  "PropertyOf does not answer the first occurrence of a key");
  }
  return 0;
}
