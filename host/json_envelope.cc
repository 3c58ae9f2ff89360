#include "host/json_envelope.h"

#include <cstdio>

#include "host/host_errors.h"
#include "platform/automation/collection.h"
#include "platform/automation/date.h"
#include "platform/automation/dispatch.h"

namespace kalvune::host {
namespace {

constexpr int kMaxDepth = 32;

std::string DateText(Date date) {
  const CivilTime time = SplitDate(date);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text;
}

nlohmann::json ObjectToJson(const Ref<Object>& object, const TypeCatalog& catalog, int depth);

nlohmann::json ToJson(const Variant& value, const TypeCatalog& catalog, int depth) {
  if (depth > kMaxDepth) {
    Raise(error::kInvalidArgument, kHostErrorSource,
          u"The result nests objects too deeply to be written as JSON");
  }
  switch (value.type()) {
    case VarType::kEmpty:
    case VarType::kNull:
      return nullptr;
    case VarType::kBool:
      return *value.get_if<bool>();
    case VarType::kInt16:
    case VarType::kInt32:
      return ToInt32(value);
    case VarType::kByte:
    case VarType::kDouble:
    case VarType::kCurrency:
      return ToDouble(value);
    case VarType::kDate:
      return DateText(*value.get_if<Date>());
    case VarType::kText:
      return ToUtf8(*value.get_if<Text>());
    case VarType::kObject:
      return ObjectToJson(value.object(), catalog, depth + 1);
    case VarType::kByteArray:
      return *value.get_if<ByteArray>();
    default:
      RaiseTypeMismatch();
  }
}

nlohmann::json ObjectToJson(const Ref<Object>& object, const TypeCatalog& catalog, int depth) {
  if (!object) return nullptr;
  if (const Ref<Collection> collection = object.As<Collection>()) {
    nlohmann::json items = nlohmann::json::array();
    for (const Variant& item : *collection) items.push_back(ToJson(item, catalog, depth));
    return items;
  }
  const Text class_name = object->TypeName();
  const std::vector<Text> properties = catalog.PropertiesOf(class_name);
  nlohmann::json fields = nlohmann::json::object();
  if (properties.empty()) {
    fields["class"] = ToUtf8(class_name);
    return fields;
  }
  for (const Text& property : properties) {
    fields[ToUtf8(property)] = ToJson(GetMember(object, property), catalog, depth);
  }
  return fields;
}

}  // namespace

const char* EnvelopeTypeName(const Variant& value) {
  switch (value.type()) {
    case VarType::kEmpty:
      return "empty";
    case VarType::kNull:
      return "null";
    case VarType::kBool:
      return "bool";
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kByte:
      return "int";
    case VarType::kDouble:
      return "double";
    case VarType::kCurrency:
      return "currency";
    case VarType::kDate:
      return "date";
    case VarType::kText:
      return "string";
    case VarType::kObject:
      return "object";
    case VarType::kByteArray:
      return "array";
    default:
      return "empty";
  }
}

nlohmann::json ValueToJson(const Variant& value, const TypeCatalog& catalog) {
  return ToJson(value, catalog, 0);
}

nlohmann::json SuccessEnvelope(const CallOutcome& outcome, const TypeCatalog& catalog) {
  nlohmann::json envelope = {{"ok", true},
                             {"type", EnvelopeTypeName(outcome.value)},
                             {"value", ValueToJson(outcome.value, catalog)}};
  if (const std::optional<AutomationError>& handled = outcome.handled) {
    envelope["handled"] = {{"number", handled->number()},
                           {"source", ToUtf8(handled->source())},
                           {"description", ToUtf8(handled->description())}};
  }
  return envelope;
}

nlohmann::json ErrorEnvelope(const AutomationError& error) {
  return {{"ok", false},
          {"error",
           {{"number", error.number()},
            {"hresult", FailureCodeText(error.number())},
            {"source", ToUtf8(error.source())},
            {"description", ToUtf8(error.description())}}}};
}

std::string FailureCodeText(std::int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(FailureCode(number)));
  return text;
}

}  // namespace kalvune::host
