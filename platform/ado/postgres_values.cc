/*
 * Turns a libpq text-format result into ADO column descriptions and values, and turns bound ADO
 * parameters into text to send. DescribeColumns runs ShapeOf on each column. ShapeOf picks an ADO
 * type, a defined size and a ValueKind from the PostgreSQL type and modifier, and sizes some
 * columns by scanning their values with Longest. The stored list of kinds is then passed back to
 * FieldValue for every field, so a column's reading rule is fixed once per description.
 * SendParameter and ProcedureArgumentCast go the other way, and OutputValue reads row 0 of a
 * procedure's result back into a parameter's bound type.
 */
#include "platform/ado/postgres_values.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/automation/date.h"

namespace kalvune::ado {

namespace {

// The PostgreSQL type numbers (pg_type.oid) the provider tells apart; they never change.
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kChar = 18;
constexpr Oid kName = 19;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kOid = 26;
constexpr Oid kXid = 28;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kMoney = 790;
constexpr Oid kBpchar = 1042;
constexpr Oid kVarchar = 1043;
constexpr Oid kDate = 1082;
constexpr Oid kTime = 1083;
constexpr Oid kTimestamp = 1114;
constexpr Oid kTimestampTz = 1184;
constexpr Oid kInterval = 1186;
constexpr Oid kNumeric = 1700;
constexpr Oid kVoid = 2278;
constexpr Oid kUuid = 2950;

// The header PostgreSQL counts in the modifier of a character type.
constexpr int kVarHeader = 4;
// psqlODBC's size of a numeric column without a precision, at the least.
constexpr std::int32_t kNumericSize = 28;
// psqlODBC's width of a boolean read as characters.
constexpr std::int32_t kBoolAsCharSize = 5;

// What ShapeOf decides for one column; sized_by_values marks a size taken from the rows, which
// stops DescribeColumns from reusing the description.
struct Shape {
  DataTypeEnum type;
  std::int32_t size;
  ValueKind kind;
  bool sized_by_values;
};

// The longest value of a column: in digits for numeric, in characters otherwise. psqlODBC sizes
// a column by its values only when it is computed; a column of a table is sized from the catalog,
// where the values play no part (0 here).
std::int32_t Longest(const PGresult* result, int column, bool digits) {
  // PQftable gives the OID of the column's source table, and InvalidOid for a computed column.
  if (PQftable(result, column) != InvalidOid) return 0;
  std::int32_t longest = 0;
  for (int row = 0; row < PQntuples(result); ++row) {
    if (PQgetisnull(result, row, column)) continue;
    const std::string_view text(PQgetvalue(result, row, column),
                                static_cast<std::size_t>(PQgetlength(result, row, column)));
    std::int32_t length = 0;
    // Counts bytes that start a character: "é" is two bytes, the second a continuation (10xxxxxx),
    // so it counts 1. With digits set, "-12.50" counts 4.
    for (unsigned char c : text) {
      // Digits, or UTF-8 characters (every byte but a continuation byte starts one).
      length += digits ? (c >= '0' && c <= '9') : ((c & 0xC0) != 0x80);
    }
    longest = std::max(longest, length);
  }
  return longest;
}

// A character type: its size from the modifier, or the maximum of its kind; long beyond
// MaxVarcharSize.
Shape CharacterShape(Oid type, int modifier, const PostgresTypeOptions& options) {
  const bool text = type == kText;
  const std::int32_t maximum = text && options.text_as_long_varchar ? options.max_long_varchar_size
                                                                    : options.max_varchar_size;
  // For bpchar and varchar the modifier is the length plus the 4-byte header, and -1 when there is
  // none: varchar(20) gives 24, so the size is 20. Text has no modifier and takes the maximum.
  const std::int32_t size = modifier > kVarHeader ? modifier - kVarHeader : maximum;
  // Text is long only when TextAsLongVarchar is set. With the defaults, text gets 8190 and is
  // long, while unbounded varchar gets 255 and stays adVarWChar.
  const bool long_text = text ? options.text_as_long_varchar && size > options.max_varchar_size
                              : size > options.max_varchar_size;
  if (long_text) return {adLongVarWChar, size, ValueKind::kText, false};
  return {type == kBpchar ? adWChar : adVarWChar, size, ValueKind::kText, false};
}

// psqlODBC takes the types numbered 1000 to 1041 (the arrays of the built-in types) for arrays.
bool MayBeArray(Oid type) { return type >= 1000 && type <= 1041; }

// A type psqlODBC does not know: text, at least as large as its longest value; an array as
// large as its longest value.
Shape UnknownShape(const PGresult* result, int column, const PostgresTypeOptions& options) {
  const std::int32_t maximum =
      options.unknowns_as_long_varchar ? options.max_long_varchar_size : options.max_varchar_size;
  const std::int32_t longest = Longest(result, column, false);
  // An array type that has values is sized by its longest value, even below the maximum. Anything
  // else gets at least the maximum: a longest value of 300 with a maximum of 255 gives 300.
  const std::int32_t size =
      MayBeArray(PQftype(result, column)) && longest > 0 ? longest : std::max(maximum, longest);
  const bool long_text = options.unknowns_as_long_varchar && size > options.max_varchar_size;
  // Only a computed column takes its size from values, since Longest answers 0 for a table column.
  // So only then is the description marked as depending on the rows.
  return {long_text ? adLongVarWChar : adVarWChar, size, ValueKind::kText,
          PQftable(result, column) == InvalidOid};
}

// psqlODBC's size of an interval: the characters of its fields, and of a fraction of seconds.
std::int32_t IntervalSize(int modifier) {
  // A negative modifier means no field restriction and no precision.
  if (modifier < 0) return 32;  // all fields, microseconds
  // The modifier keeps a bitmask of interval fields in its upper 16 bits and the seconds precision
  // in its lower 16.
  const auto has = [&](int field) { return (modifier >> 16 & (1 << field)) != 0; };
  constexpr int kMonth = 1, kYear = 2, kDay = 3, kHour = 10, kMinute = 11, kSecond = 12;
  std::int32_t size = 9;
  if (has(kYear)) {
    size = has(kMonth) ? 24 : 16;
  } else if (has(kMonth)) {
    size = 16;
  } else if (has(kDay)) {
    size = has(kHour) || has(kMinute) || has(kSecond) ? 25 : 16;
  } else if (has(kHour)) {
    size = 17;
  } else if (has(kMinute)) {
    size = 15;
  }
  const int precision = modifier & 0xffff;
  // A precision of 0xffff means none was given and is taken as 6 digits. Without a seconds field,
  // no fraction is counted.
  const int scale = has(kSecond) ? (precision == 0xffff ? 6 : precision) : 0;
  // A fraction adds a point and its digits: day to second with precision 3 gives 25 + 1 + 3 = 29.
  return scale > 0 ? size + 1 + scale : size;
}

Shape ShapeOf(const PGresult* result, int column, const PostgresTypeOptions& options) {
  const Oid type = PQftype(result, column);
  const int modifier = PQfmod(result, column);
  switch (type) {
    case kInt2:
      return {adSmallInt, 5, ValueKind::kInteger, false};
    case kInt4:
    case kOid:
    case kXid:
      return {adInteger, 10, ValueKind::kInteger, false};
    case kInt8:
      return {adBigInt, 19, ValueKind::kInteger, false};
    case kNumeric:
      // numeric(p,s) stores ((p << 16) | s) + 4, so numeric(10,2) gives a size of 10.
      // Unconstrained numeric has -1 and takes the next branch.
      if (modifier >= kVarHeader) {
        return {adNumeric, ((modifier - kVarHeader) >> 16) & 0xffff, ValueKind::kDouble, false};
      }
      // Unconstrained numeric gets at least 28, and more when a computed column holds a longer
      // value.
      return {adNumeric, std::max(kNumericSize, Longest(result, column, true)), ValueKind::kDouble,
              true};
    case kFloat4:
      return {adSingle, 9, ValueKind::kDouble, false};
    case kFloat8:
      return {adDouble, 17, ValueKind::kDouble, false};
    case kMoney:
      return {adDouble, 10, ValueKind::kMoney, false};
    case kBool:
      if (options.bools_as_char) return {adVarChar, kBoolAsCharSize, ValueKind::kBoolAsChar, false};
      return {adBoolean, 1, ValueKind::kBool, false};
    case kChar:
      return {adWChar, 1, ValueKind::kText, false};
    case kName:
      return {adVarWChar, 63, ValueKind::kText, false};
    case kBpchar:
    case kVarchar:
    case kText:
      return CharacterShape(type, modifier, options);
    case kDate:
      return {adDBDate, 10, ValueKind::kDate, false};
    case kTime:
      return {adDBTime, 8, ValueKind::kTime, false};
    case kTimestamp:
    case kTimestampTz: {
      // "YYYY-MM-DD HH:MM:SS" and a point and the digits of the fraction.
      const int digits = modifier >= 0 ? modifier : 6;
      return {adDBTimeStamp, digits > 0 ? 20 + digits : 19, ValueKind::kTimestamp, false};
    }
    case kUuid:
      return {adVarWChar, 37, ValueKind::kUpperText, false};
    case kInterval:
      return {adVarWChar, IntervalSize(modifier), ValueKind::kText, false};
    case kBytea:
      return {adLongVarBinary, 0, ValueKind::kBytes, false};
    case kVoid: {
      // void keeps the unknown type's type and size, but every value reads as Null.
      Shape shape = UnknownShape(result, column, options);
      shape.kind = ValueKind::kAlwaysNull;
      return shape;
    }
    default:
      return UnknownShape(result, column, options);
  }
}

bool SameColumns(const PGresult* result, const ResultColumns* previous) {
  // A missing previous description, or one sized by its values, always forces a new one.
  if (!previous || previous->sized_by_values) return false;
  const int count = PQnfields(result);
  if (static_cast<std::size_t>(count) != previous->types.size()) return false;
  for (int i = 0; i < count; ++i) {
    // Types and modifiers decide every shape apart from sizes taken from values, and those were
    // excluded above.
    if (PQftype(result, i) != previous->types[i] || PQfmod(result, i) != previous->modifiers[i]) {
      return false;
    }
  }
  return true;
}

// A date, time or timestamp in the ISO form; anything else (infinity, years BC) stays text.
Variant DateValue(std::string_view text, ValueKind kind) {
  if (kind == ValueKind::kTime) {
    CivilTime time;
    std::uint32_t nanoseconds = 0;
    // ReadIsoTime answers 0 when it cannot read the text, and the value then stays a string.
    if (ReadIsoTime(text, time, nanoseconds) == 0) return Variant(FromUtf8(text));
    // As the ODBC time structure carries it: whole seconds.
    return Variant(Date{(time.hour * 3600.0 + time.minute * 60.0 + time.second) / 86400.0});
  }
  Date date;
  const std::size_t read = ReadIsoDate(text, date);
  // A zone after the time ("+02") is dropped, as the ODBC timestamp structure drops it.
  if (read == 0 || (read < text.size() && text[read] != '+' && text[read] != '-')) {
    return Variant(FromUtf8(text));
  }
  return Variant(date);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea in the hex form ("\x0102").
ByteArray BytesValue(std::string_view text) {
  ByteArray bytes;
  // Text without the \x prefix is taken byte for byte.
  if (text.substr(0, 2) != "\\x") return ByteArray(text.begin(), text.end());
  // Two hex digits make one byte: "\x0aff" gives 0x0A and 0xFF. A lone last digit is not read.
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
  }
  return bytes;
}

// money in the C locale's form ("-$1,234.50"): its digits, sign and point.
double MoneyValue(std::string_view text) {
  std::string number;
  for (char c : text) {
    // The currency sign and group separators are dropped: "-$1,234.50" becomes "-1234.50", which
    // strtod reads as -1234.5.
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') number += c;
  }
  return std::strtod(number.c_str(), nullptr);
}

Text UpperAscii(std::string_view text) {
  Text upper = FromUtf8(text);
  for (char16_t& c : upper) {
    // Only a to z change; every other character passes through unchanged.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

std::string_view FieldText(const PGresult* result, int row, int column) {
  // The length comes from PQgetlength. libpq also ends each value with a NUL, which the strtoll
  // and strtod calls on data() rely on.
  return {PQgetvalue(result, row, column),
          static_cast<std::size_t>(PQgetlength(result, row, column))};
}

std::string DoubleText(double value) {
  char buffer[32];
  // 17 significant digits are enough to carry any double without loss.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string HexText(const Variant& value) {
  // Bytes are written as lowercase hex after the \x prefix, the form BytesValue reads back.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\\x";
  if (const ByteArray* bytes = value.get_if<ByteArray>()) {
    for (std::uint8_t byte : *bytes) {
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  return text;
}

bool IsSmallInteger(DataTypeEnum type) {
  return type == adSmallInt || type == adTinyInt || type == adUnsignedTinyInt;
}

bool IsDate(DataTypeEnum type) {
  return type == adDate || type == adDBDate || type == adDBTime || type == adDBTimeStamp;
}

bool IsBinary(DataTypeEnum type) {
  return type == adBinary || type == adVarBinary || type == adLongVarBinary;
}

bool IsFloating(DataTypeEnum type) {
  return type == adSingle || type == adDouble || type == adCurrency || type == adDecimal ||
         type == adNumeric;
}

}  // namespace

std::shared_ptr<const ResultColumns> DescribeColumns(
    const PGresult* result, const PostgresTypeOptions& options,
    const std::shared_ptr<const ResultColumns>& previous) {
  // The previous description is reused only when SameColumns finds the same types and modifiers
  // and no column sized by its values.
  if (SameColumns(result, previous.get())) return previous;
  auto described = std::make_shared<ResultColumns>();
  auto columns = std::make_shared<std::vector<Column>>();
  const int count = PQnfields(result);
  for (int i = 0; i < count; ++i) {
    const Shape shape = ShapeOf(result, i, options);
    columns->push_back(Column{FromUtf8(PQfname(result, i)), shape.type, shape.size});
    described->kinds.push_back(shape.kind);
    described->types.push_back(PQftype(result, i));
    described->modifiers.push_back(PQfmod(result, i));
    // A single column sized by its values marks the whole description.
    described->sized_by_values = described->sized_by_values || shape.sized_by_values;
  }
  // A column sized by its values mostly keeps its size from run to run: the columns are shared.
  if (previous && *previous->columns == *columns) {
    described->columns = previous->columns;
  } else {
    described->columns = std::move(columns);
  }
  return described;
}

Variant FieldValue(const PGresult* result, int row, int column, ValueKind kind,
                   const PostgresTypeOptions& options) {
  // kAlwaysNull, used for void, reads Null even when the server sent text.
  if (PQgetisnull(result, row, column) || kind == ValueKind::kAlwaysNull) return Variant::Null();
  const std::string_view text = FieldText(result, row, column);
  switch (kind) {
    case ValueKind::kInteger:
      // IntegerValue gives Long for values within 32 bits and Double beyond.
      return IntegerValue(std::strtoll(text.data(), nullptr, 10));
    case ValueKind::kDouble:
      return Variant(std::strtod(text.data(), nullptr));
    case ValueKind::kMoney:
      return Variant(MoneyValue(text));
    case ValueKind::kBoolAsChar:
      // The server sends "t" or "f"; anything other than "t" reads as "0".
      if (text != "t") return Variant(Text(u"0"));
      return Variant(Text(options.true_is_minus1 ? u"-1" : u"1"));
    case ValueKind::kBool:
      return Variant(text == "t");
    case ValueKind::kUpperText:
      return Variant(UpperAscii(text));
    case ValueKind::kDate:
    case ValueKind::kTime:
    case ValueKind::kTimestamp:
      return DateValue(text, kind);
    case ValueKind::kBytes:
      return Variant(BytesValue(text));
    default:
      return Variant(FromUtf8(text));
  }
}

SentParameter SendParameter(const BoundParameter& parameter) {
  const Variant& value = parameter.value;
  // Null and Empty both go as SQL NULL with empty text.
  if (value.IsNull() || value.IsEmpty()) return {{}, true};
  const DataTypeEnum type = BoundType(parameter);
  if (type == adInteger || IsSmallInteger(type)) return {ToUtf8(DecimalText(ToInt32(value)))};
  if (type == adBigInt) {
    return {ToUtf8(DecimalText(static_cast<std::int64_t>(ToDouble(value))))};
  }
  // Booleans go as "1" or "0", which PostgreSQL accepts as boolean input.
  if (type == adBoolean) return {ToBool(value) ? "1" : "0"};
  if (IsFloating(type)) return {DoubleText(ToDouble(value))};
  if (IsDate(type)) return {DateTimeText(ToDate(value))};
  // Binary values go in the bytea hex form.
  if (IsBinary(type)) return {HexText(value)};
  // Every remaining type goes as its text, in UTF-8.
  return {ToUtf8(ToText(value))};
}

const char* ProcedureArgumentCast(const BoundParameter& parameter) {
  const DataTypeEnum type = BoundType(parameter);
  // Only integer, date and binary types get a cast; floating, boolean and text types answer "" and
  // leave the choice to the server.
  if (type == adInteger) return "::int4";
  if (IsSmallInteger(type)) return "::int2";
  if (type == adBigInt) return "::int8";
  if (IsDate(type)) return "::timestamp";
  if (IsBinary(type)) return "::bytea";
  return "";
}

Variant OutputValue(const BoundParameter& parameter, const PGresult* result, int column,
                    ValueKind kind, const PostgresTypeOptions& options) {
  // Row 0 is read through FieldValue first, so NULL and kAlwaysNull give Null, and date kinds
  // arrive already parsed.
  const Variant field = FieldValue(result, 0, column, kind, options);
  if (field.IsNull()) return field;
  const std::string_view text = FieldText(result, 0, column);
  const DataTypeEnum type = BoundType(parameter);
  if (type == adInteger || IsSmallInteger(type)) {
    // The raw text is parsed again as a 64-bit number, then cast to 32 bits.
    return Variant(static_cast<std::int32_t>(std::strtoll(text.data(), nullptr, 10)));
  }
  if (type == adBigInt) return IntegerValue(std::strtoll(text.data(), nullptr, 10));
  // "t" is true, and so is any text that reads as a nonzero number, such as "1". "f" reads as 0
  // and is false.
  if (type == adBoolean) return Variant(text == "t" || std::strtod(text.data(), nullptr) != 0);
  if (IsFloating(type)) return Variant(std::strtod(text.data(), nullptr));
  // ToDate converts the field as FieldValue gave it: a Date for date kinds, text otherwise.
  if (IsDate(type)) return Variant(ToDate(field));
  if (IsBinary(type)) return Variant(BytesValue(text));
  // Text fields are returned as read; fields of any other kind are replaced by their raw text.
  return field.IsText() ? field : Variant(FromUtf8(text));
}

}  // namespace kalvune::ado
