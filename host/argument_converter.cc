/*
 * Converts the arguments of a host method call, given either as UTF-8 strings or as a JSON array,
 * into Variants coerced to each parameter type of a MethodSignature. Both public entry points
 * check the argument count first, then convert element by element in order. JSON elements are
 * first mapped to a native Variant and then coerced, while text elements always start as text.
 * Failures are raised under kHostErrorSource with the argument's position and name.
 */
#include "host/argument_converter.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/host_errors.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

// A matching count returns silently; otherwise the message lists every parameter name, e.g. params
// a and b given 3 yields "... takes 2 argument(s) (a, b), 3 given".
void CheckArgumentCount(const MethodSignature& method, std::size_t given) {
  if (given == method.params.size()) return;
  Text names;
  for (const ParameterInfo& param : method.params) {
    if (!names.empty()) names += u", ";
    names += param.name;
  }
  Raise(error::kWrongArgumentCount, kHostErrorSource,
        method.name + u" takes " + DecimalText(static_cast<std::int64_t>(method.params.size())) +
            u" argument(s) (" + names + u"), " + DecimalText(static_cast<std::int64_t>(given)) +
            u" given");
}

// Converts argument `index` (from 0), naming it in the error when the conversion fails.
Variant ConvertArgument(const MethodSignature& method, std::size_t index, const Variant& value) {
  // The caught error keeps its number and description, prefixed with the position counted from 1,
  // so index 0 is reported as "Argument 1".
  try {
    return CoerceToType(value, method.params[index].type);
  } catch (const AutomationError& failure) {
    Raise(failure.number(), kHostErrorSource,
          u"Argument " + DecimalText(static_cast<std::int64_t>(index + 1)) + u" (" +
              method.params[index].name + u"): " + failure.description());
  }
}

Variant JsonToVariant(const nlohmann::json& value, const MethodSignature& method,
                      std::size_t index) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return Variant::Null();
    case nlohmann::json::value_t::boolean:
      return Variant(value.get<bool>());
    // An integer beyond 32 bits travels as a double, so that the conversion to the declared
    // type reports the overflow.
    case nlohmann::json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      // For example, 3000000000 fails this range check and becomes the double 3.0e9.
      if (number >= std::numeric_limits<std::int32_t>::min() &&
          number <= std::numeric_limits<std::int32_t>::max()) {
        return Variant(static_cast<std::int32_t>(number));
      }
      return Variant(static_cast<double>(number));
    }
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // The JSON library stores parsed non-negative integers as unsigned, so a value such as 5
      // lands here and becomes an Int32.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return Variant(static_cast<std::int32_t>(number));
      }
      return Variant(static_cast<double>(number));
    }
    case nlohmann::json::value_t::number_float:
      return Variant(value.get<double>());
    case nlohmann::json::value_t::string:
      return Variant(FromUtf8(value.get_ref<const std::string&>()));
    // Arrays, objects and binary values reach this branch.
    default:
      Raise(error::kTypeMismatch, kHostErrorSource,
            u"Argument " + DecimalText(static_cast<std::int64_t>(index + 1)) + u" (" +
                method.params[index].name + u") must be a string, a number, a boolean or null");
  }
}

}  // namespace

Variant CoerceToType(const Variant& value, VarType type) {
  // kVariant passes the value through untouched; each other listed type goes through its matching
  // To conversion.
  switch (type) {
    case VarType::kVariant:
      return value;
    case VarType::kInt16:
      return Variant(ToInt16(value));
    case VarType::kInt32:
      return Variant(ToInt32(value));
    case VarType::kDouble:
      return Variant(ToDouble(value));
    case VarType::kCurrency:
      return Variant(ToCurrency(value));
    case VarType::kDate:
      return Variant(ToDate(value));
    case VarType::kText:
      return Variant(ToText(value));
    case VarType::kBool:
      return Variant(ToBool(value));
    default:
      // Objects, bytes and byte arrays cannot be written as an argument.
      RaiseTypeMismatch();
  }
}

std::vector<Variant> ConvertTextArguments(const MethodSignature& method,
                                          const std::vector<std::string>& args) {
  // The count is checked before any element is converted, so a wrong count is reported instead of
  // a type error.
  CheckArgumentCount(method, args.size());
  std::vector<Variant> converted;
  converted.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A parameter declared Int32 therefore receives text such as "42" and relies on the
    // text-to-integer conversion.
    converted.push_back(ConvertArgument(method, i, Variant(FromUtf8(args[i]))));
  }
  return converted;
}

std::vector<Variant> ConvertJsonArguments(const MethodSignature& method,
                                          const nlohmann::json& args) {
  CheckArgumentCount(method, args.size());
  std::vector<Variant> converted;
  converted.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // JsonToVariant can raise for a non-scalar element before any coercion is attempted.
    converted.push_back(ConvertArgument(method, i, JsonToVariant(args[i], method, i)));
  }
  return converted;
}

}  // namespace kalvune::host
