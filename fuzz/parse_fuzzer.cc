// The component's reader of property strings (context/parse.h, CParse).
//
// Rules checked beyond "no crash, no sanitizer report": CParse reads the same properties as the
// platform's reader (platform/automation/property_string.h), by which the host's allow-list and
// the suite's components read the string: the same number, in the same order, each found by its
// key in any letter case with the value that PropertyOf answers; where PropertyOf takes the first
// of a repeated key, CParse raises 457 and nothing else.
#include <unordered_set>

#include "context/parse.h"
#include "fuzz/fuzz_support.h"
#include "platform/automation/error.h"
#include "platform/automation/property_string.h"

namespace kalvune {
namespace {

// The position of the first key that repeats an earlier one (in any letter case), or the
// number of properties when none does.
std::size_t FirstRepeatedKey(const PropertyList& properties) {
  std::unordered_set<TextView, IgnoreCaseHash, IgnoreCaseEqual> keys;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (!keys.insert(properties[i].first).second) return i;
  }
  return properties.size();
}

}  // namespace
}  // namespace kalvune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvune;
  const Text props = fuzz::TextOf(data, size);
  const PropertyList expected = ParseProperties(props);
  const std::size_t repeated = FirstRepeatedKey(expected);

  CParse parse;
  try {
    fuzz::Require(parse.ParseString(props), "ParseString answered false");
  } catch (const AutomationError& e) {
    fuzz::Require(e.number() == error::kDuplicateKey, "ParseString raised other than 457");
    fuzz::Require(repeated < expected.size(),
                  "ParseString raised 457 on a string without a repeated key");
    return 0;
  }
  fuzz::Require(parse.PropsString() == props, "PropsString differs from the string parsed");
  fuzz::Require(repeated == expected.size(), "ParseString accepted a repeated key");
  fuzz::Require(parse.Properties()->Count() == static_cast<std::int32_t>(expected.size()),
                "CParse and the platform's reader read a different number of properties");
  std::int32_t position = 1;
  for (const auto& [key, value] : expected) {
    fuzz::Require(parse.GetProperty(key) == value, "CParse and the platform's reader differ");
    fuzz::Require(ToText(parse.Properties()->Item(Variant(position++))) == value,
                  "CParse keeps the properties in another order");
  }
  // PropertyOf reads the whole string each time: a few keys are enough.
  for (std::size_t i = 0; i < expected.size() && i < 8; ++i) {
    fuzz::Require(parse.GetProperty(expected[i].first) == PropertyOf(props, expected[i].first),
                  "CParse and PropertyOf read another value for a key");
  }
  return 0;
}
