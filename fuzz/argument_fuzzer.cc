// The conversion of call arguments to the declared parameter types (host/argument_converter.h).
//
// Input: one byte choosing how many parameters the method declares and whether the arguments
// come as JSON or as text, one byte per parameter choosing its type, then the arguments: a
// JSON array, or one text argument per line.
//
// Rules checked beyond "no crash, no sanitizer report": a conversion raises only the automation
// conversion errors (450, 13, 6, 94); a converted argument has its declared type, and converting
// it again to that type leaves it as it is.
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/argument_converter.h"
#include "platform/automation/error.h"

namespace kalvune {
namespace {

constexpr VarType kDeclarable[] = {VarType::kVariant, VarType::kInt16,    VarType::kInt32,
                                   VarType::kDouble,  VarType::kCurrency, VarType::kDate,
                                   VarType::kText,    VarType::kBool,     VarType::kByte};

bool IsConversionError(std::int32_t number) {
  return number == error::kWrongArgumentCount || number == error::kTypeMismatch ||
         number == error::kOverflow || number == error::kInvalidUseOfNull;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Equal, with NaN equal to itself.
bool Same(const Variant& a, const Variant& b) {
  const double* x = a.get_if<double>();
  const double* y = b.get_if<double>();
  return a == b || (x && y && std::isnan(*x) && std::isnan(*y));
}

void CheckConverted(const host::MethodSignature& method, const std::vector<Variant>& converted) {
  fuzz::Require(converted.size() == method.params.size(), "one value per parameter");
  for (std::size_t i = 0; i < converted.size(); ++i) {
    const VarType type = method.params[i].type;
    if (type == VarType::kVariant) continue;
    fuzz::Require(converted[i].type() == type, "a converted argument lacks its declared type");
    fuzz::Require(Same(host::CoerceToType(converted[i], type), converted[i]),
                  "converting a converted argument again changes it");
  }
}

}  // namespace
}  // namespace kalvune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvune;
  if (size < 1) return 0;
  const std::size_t count = data[0] & 0x3;
  const bool as_json = (data[0] & 0x4) == 0;
  if (size < 1 + count) return 0;
  host::MethodSignature method{u"Fuzz.Target", u"Call", {}, VarType::kVariant};
  for (std::size_t i = 0; i < count; ++i) {
    method.params.push_back(
        {u"p" + DecimalText(static_cast<std::int64_t>(i)),
         kDeclarable[data[1 + i] % (sizeof kDeclarable / sizeof kDeclarable[0])]});
  }
  const std::string_view args(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);
  try {
    if (as_json) {
      const nlohmann::json json = nlohmann::json::parse(args, nullptr, /*allow_exceptions=*/false);
      if (json.is_discarded() || !json.is_array()) return 0;
      CheckConverted(method, host::ConvertJsonArguments(method, json));
    } else {
      CheckConverted(method, host::ConvertTextArguments(method, Lines(args)));
    }
  } catch (const AutomationError& e) {
    fuzz::Require(IsConversionError(e.number()), "a conversion raised an unexpected error");
  }
  return 0;
}
