/*
 * Turns a call's result into the JSON envelope text. ToJson and ObjectToJson walk a variant into
 * nlohmann::json, counting object depth so that a cycle raises instead of recursing without end.
 * SuccessEnvelope writes the envelope's members by hand, in the order nlohmann::json would write
 * them. For a text value, JsonStringLength measures the exact escaped size, SuccessEnvelope checks
 * it against the ceiling, and WriteJsonString writes the UTF-16 straight into a string of that
 * size. Error envelopes and the failure-code text go through nlohmann::json and JsonText.
 */
#include "host/json_envelope.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_errors.h"
#include "platform/automation/collection.h"
#include "platform/automation/date.h"
#include "platform/automation/dispatch.h"

namespace kalvune::host {
namespace {

// Each object entered adds one to the depth, and each ToJson call checks it, so a collection that
// holds itself raises after about 33 levels rather than exhausting the stack.
constexpr int kMaxDepth = 32;

// Declared ahead because ToJson and ObjectToJson call each other.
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
      // A date is written as text with 'T' between the date and the time.
      return DateTimeText(*value.get_if<Date>(), 'T');
    case VarType::kText:
      return ToUtf8(*value.get_if<Text>());
    case VarType::kObject:
      return ObjectToJson(value.object(), catalog, depth + 1);
    case VarType::kByteArray:
      return *value.get_if<ByteArray>();
    default:
      // Any other variant type raises a type mismatch.
      RaiseTypeMismatch();
  }
}

nlohmann::json ObjectToJson(const Ref<Object>& object, const TypeCatalog& catalog, int depth) {
  // Nothing becomes null.
  if (!object) return nullptr;
  if (const Ref<Collection> collection = object.As<Collection>()) {
    nlohmann::json items = nlohmann::json::array();
    // Items keep their order and their depth: only an object inside an item adds a level.
    for (const Variant& item : *collection) items.push_back(ToJson(item, catalog, depth));
    return items;
  }
  const Text class_name = object->TypeName();
  const std::vector<Text> properties = catalog.PropertiesOf(class_name);
  nlohmann::json fields = nlohmann::json::object();
  // A class that the catalog lists no properties for is written as its name alone,
  // {"class":"..."}.
  if (properties.empty()) {
    fields["class"] = ToUtf8(class_name);
    return fields;
  }
  for (const Text& property : properties) {
    // Each listed property is read by GetMember and keyed by its UTF-8 name.
    fields[ToUtf8(property)] = ToJson(GetMember(object, property), catalog, depth);
  }
  return fields;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The escape of an ASCII character in a JSON string as nlohmann::json writes it ("\n",
// "\u001f"), or nullptr when the character stands as it is.
const char* ShortEscape(char16_t c) {
  switch (c) {
    case u'"':
      return "\\\"";
    case u'\\':
      return "\\\\";
    case u'\b':
      return "\\b";
    case u'\f':
      return "\\f";
    case u'\n':
      return "\\n";
    case u'\r':
      return "\\r";
    case u'\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// The bytes of `text` as a JSON string, quotes included.
std::size_t JsonStringLength(TextView text) {
  // Starts from the UTF-8 length plus two quotes, then adds what escaping costs beyond the one
  // byte already counted. For a"<newline> that is 3 + 2 = 5, plus 1 for the escaped quote and 1
  // for \n, giving 7. The total must match WriteJsonString byte for byte, since SuccessEnvelope
  // writes into exactly this many bytes.
  std::size_t length = 2 + Utf8Length(text);
  for (const char16_t c : text) {
    if (const char* escape = ShortEscape(c)) {
      length += std::strlen(escape) - 1;
    } else if (c < 0x20) {
      // A control character without a short escape takes six bytes instead of one.
      length += 5;  // \u00XX
    }
  }
  return length;
}

// Writes `text` as a JSON string at `out`, which has room for JsonStringLength(text) bytes, and
// answers where it ended: the escapes that nlohmann::json writes, the rest as UTF-8, a lone
// surrogate as U+FFFD (as ToUtf8 writes it).
char* WriteJsonString(char* out, TextView text) {
  *out++ = '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // ASCII stands as itself unless escaped; DEL (0x7F) is not escaped.
    if (c < 0x80) {
      if (const char* escape = ShortEscape(c)) {
        *out++ = escape[0];
        *out++ = escape[1];
      } else if (c < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (const char digit : {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}) *out++ = digit;
      } else {
        *out++ = static_cast<char>(c);
      }
      continue;
    }
    char32_t code = c;
    // Joins a high and a following low surrogate into one code point. D800 DC00 gives 0x10000 + (0
    // << 10) + 0 = 0x10000.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      code = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      code = 0xFFFD;
    }
    // Two bytes below 0x800, three below 0x10000, four above; the last continuation byte is
    // written after the branch for all three. é (0xE9) gives 0xC0|3 = C3, then 0x80|0x29 = A9.
    if (code < 0x800) {
      *out++ = static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (code >> 12));
      *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (code >> 18));
      *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  *out++ = '"';
  // Points just past the closing quote, where SuccessEnvelope writes the closing brace.
  return out;
}

nlohmann::json HandledMember(const AutomationError& handled) {
  return {{"number", handled.number()},
          {"source", ToUtf8(handled.source())},
          {"description", ToUtf8(handled.description())}};
}

[[noreturn]] void RaiseAnswerTooLarge(std::size_t size, std::size_t ceiling) {
  // The message carries the size as "N bytes" along with the ceiling.
  Raise(error::kOutOfMemory, kHostErrorSource,
        u"The answer takes " + FromUtf8(std::to_string(size)) +
            u" bytes, more than this host's limit of " + FromUtf8(std::to_string(ceiling)) +
            u" (kalvune serve --max-answer-bytes)");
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
      // Any other variant type is named "empty".
      return "empty";
  }
}

nlohmann::json ValueToJson(const Variant& value, const TypeCatalog& catalog) {
  // The top-level value starts at depth 0.
  return ToJson(value, catalog, 0);
}

std::string SuccessEnvelope(const CallOutcome& outcome, const TypeCatalog& catalog,
                            std::size_t ceiling) {
  // The members in the order that nlohmann::json writes them: by name.
  std::string head = "{";
  // "handled" sorts before "ok", so it comes first when present, as nlohmann::json orders members
  // by name.
  if (const std::optional<AutomationError>& handled = outcome.handled) {
    head += "\"handled\":" + JsonText(HandledMember(*handled)) + ",";
  }
  head += "\"ok\":true,\"type\":\"";
  head += EnvelopeTypeName(outcome.value);
  head += "\",\"value\":";

  const Text* text = outcome.value.get_if<Text>();
  // Only a non-text value is serialized ahead, through nlohmann::json.
  const std::string value = text ? std::string() : JsonText(ValueToJson(outcome.value, catalog));
  // One byte for the closing brace. An empty text without "handled" takes 35 bytes of head, 2 of
  // quotes and 1 of brace: 38.
  const std::size_t size = head.size() + (text ? JsonStringLength(*text) : value.size()) + 1;
  // Checked before the envelope string is allocated, so an over-limit text never takes its
  // envelope's memory.
  if (size > ceiling) RaiseAnswerTooLarge(size, ceiling);

  // Written in place: the size is exact.
  std::string envelope(size, '\0');
  char* out = std::copy(head.begin(), head.end(), envelope.data());
  // After the head and value, exactly one byte is left, and the closing brace fills it.
  out = text ? WriteJsonString(out, *text) : std::copy(value.begin(), value.end(), out);
  *out = '}';
  return envelope;
}

nlohmann::json ErrorEnvelope(const AutomationError& error) {
  // "number" keeps the signed number; "hresult" is the same number as FailureCodeText writes it.
  return {{"ok", false},
          {"error",
           {{"number", error.number()},
            {"hresult", FailureCodeText(error.number())},
            {"source", ToUtf8(error.source())},
            {"description", ToUtf8(error.description())}}}};
}

std::string JsonText(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string FailureCodeText(std::int32_t number) {
  char text[16];
  // Eight uppercase hex digits, zero-padded after 0x: ten characters and the terminator fit in 16
  // bytes.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(FailureCode(number)));
  return text;
}

}  // namespace kalvune::host
