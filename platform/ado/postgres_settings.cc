/*
 * Turns a connect string into the libpq keywords, column typing options, SQL to run after
 * connecting and connect bound that the native provider uses. FindOdbcKey looks each key up by
 * full name or abbreviation, ignoring case, in one map built on first use, and Reproduced then
 * says whether its value can be honored. NativePostgresServes runs those two checks over a string
 * without "Provider=" to decide where it goes. ReadPostgresSettings reads a string in psqlODBC's
 * spelling when it holds a Driver key and in libpq's otherwise, then appends the Open call's user
 * and password last so that they win.
 */
#include "platform/ado/postgres_settings.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/ado/postgres_provider.h"

namespace kalvune::ado {

namespace {

// What the native provider does with one of psqlODBC's keys.
enum class Use {
  kKeyword,       // passed to libpq under the keyword of the entry
  kLibpqOptions,  // pqopt: libpq keywords of its own
  kConnectSettings,
  kConnectTimeout,
  kBoolsAsChar,
  kTrueIsMinus1,
  kTextAsLongVarchar,
  kUnknownsAsLongVarchar,
  kMaxVarcharSize,
  kMaxLongVarcharSize,
  kIgnored,
  kDefaultOnly,  // reproduced at `value` (psqlODBC's default) only
};

// One row of psqlODBC's keys: its name and its abbreviation both lead to this row, and `use` alone
// decides what Reproduced and ApplyOdbcKey do with the value.
struct OdbcKey {
  const char16_t* name;
  const char16_t* abbreviation;  // psqlODBC's short name, or null
  Use use;
  const char* value;  // kKeyword: libpq's keyword; kDefaultOnly: psqlODBC's default
};

constexpr OdbcKey kOdbcKeys[] = {
    {u"Server", nullptr, Use::kKeyword, "host"},
    {u"Servername", nullptr, Use::kKeyword, "host"},
    {u"Port", nullptr, Use::kKeyword, "port"},
    {u"Database", nullptr, Use::kKeyword, "dbname"},
    {u"UID", nullptr, Use::kKeyword, "user"},
    {u"Username", nullptr, Use::kKeyword, "user"},
    {u"PWD", nullptr, Use::kKeyword, "password"},
    {u"Password", nullptr, Use::kKeyword, "password"},
    {u"SSLmode", u"CA", Use::kKeyword, "sslmode"},
    {u"KeepaliveTime", u"D1", Use::kKeyword, "keepalives_idle"},
    {u"KeepaliveInterval", u"D2", Use::kKeyword, "keepalives_interval"},
    {u"pqopt", nullptr, Use::kLibpqOptions, nullptr},
    {u"ConnSettings", u"A6", Use::kConnectSettings, nullptr},
    {u"ConnectTimeout", nullptr, Use::kConnectTimeout, nullptr},
    {u"LoginTimeout", nullptr, Use::kConnectTimeout, nullptr},
    {u"BoolsAsChar", u"B9", Use::kBoolsAsChar, nullptr},
    {u"TrueIsMinus1", u"C6", Use::kTrueIsMinus1, nullptr},
    {u"TextAsLongVarchar", u"B7", Use::kTextAsLongVarchar, nullptr},
    {u"UnknownsAsLongVarchar", u"B8", Use::kUnknownsAsLongVarchar, nullptr},
    {u"MaxVarcharSize", u"B0", Use::kMaxVarcharSize, nullptr},
    {u"MaxLongVarcharSize", u"B1", Use::kMaxLongVarcharSize, nullptr},
    {u"Driver", nullptr, Use::kIgnored, nullptr},
    {u"Description", nullptr, Use::kIgnored, nullptr},
    {u"Protocol", u"A1", Use::kIgnored, nullptr},
    {u"UseDeclareFetch", u"B6", Use::kIgnored, nullptr},
    {u"Fetch", u"A7", Use::kIgnored, nullptr},
    {u"Socket", u"A8", Use::kIgnored, nullptr},
    {u"CommLog", u"B3", Use::kIgnored, nullptr},
    {u"Debug", u"B2", Use::kIgnored, nullptr},
    {u"Optimizer", u"B4", Use::kIgnored, nullptr},
    {u"Ksqo", u"B5", Use::kIgnored, nullptr},
    {u"UniqueIndex", nullptr, Use::kIgnored, nullptr},
    {u"Parse", u"C0", Use::kIgnored, nullptr},
    {u"CancelAsFreeStmt", u"C1", Use::kIgnored, nullptr},
    {u"ExtraSysTablePrefixes", u"C2", Use::kIgnored, nullptr},
    {u"DisallowPremature", u"C3", Use::kIgnored, nullptr},
    {u"UpdatableCursors", u"C4", Use::kIgnored, nullptr},
    {u"RowVersioning", u"A4", Use::kIgnored, nullptr},
    {u"ShowSystemTables", u"A5", Use::kIgnored, nullptr},
    {u"ShowOidColumn", u"A3", Use::kIgnored, nullptr},
    {u"FakeOidIndex", u"A2", Use::kIgnored, nullptr},
    {u"LowerCaseIdentifier", u"C9", Use::kIgnored, nullptr},
    {u"Lie", nullptr, Use::kIgnored, nullptr},
    {u"BatchSize", nullptr, Use::kIgnored, nullptr},
    {u"PreferLibpq", u"D3", Use::kIgnored, nullptr},
    {u"XaOpt", u"D4", Use::kIgnored, nullptr},
    {u"ReadOnly", u"A0", Use::kDefaultOnly, "0"},
    {u"UseServerSidePrepare", u"C8", Use::kDefaultOnly, "1"},
    {u"LFConversion", u"C5", Use::kDefaultOnly, "0"},
    {u"BI", nullptr, Use::kDefaultOnly, "0"},
    {u"ByteaAsLongVarBinary", u"C7", Use::kDefaultOnly, "1"},
    {u"UnknownSizes", u"A9", Use::kDefaultOnly, "0"},
    {u"OptionalErrors", nullptr, Use::kDefaultOnly, "0"},
    {u"IgnoreTimeout", nullptr, Use::kDefaultOnly, "0"},
    {u"FetchRefcursors", nullptr, Use::kDefaultOnly, "0"},
    {u"GssAuthUseGSS", u"D0", Use::kDefaultOnly, "0"},
};

// Asked for every key of every string without "Provider=", at every open: by hash.
const OdbcKey* FindOdbcKey(TextView key) {
  // Built once, on the first call, from kOdbcKeys, whose entries have static storage, so the
  // stored pointers stay valid; the map is never freed. Keys such as DRIVER or SERVERNAME find
  // their rows through the case-ignoring hash and equality.
  static const auto* const kByName = [] {
    auto* by_name = new std::unordered_map<Text, const OdbcKey*, IgnoreCaseHash, IgnoreCaseEqual>;
    for (const OdbcKey& entry : kOdbcKeys) {
      by_name->emplace(entry.name, &entry);
      if (entry.abbreviation) by_name->emplace(entry.abbreviation, &entry);
    }
    return by_name;
  }();
  // A key outside the table answers null, which both callers treat as a string the native provider
  // does not serve.
  const auto found = kByName->find(key);
  return found == kByName->end() ? nullptr : found->second;
}

// A number as psqlODBC reads it: the leading digits, 0 when there are none.
std::int32_t AtoI(TextView value) { return std::atoi(ToUtf8(value).c_str()); }

// Whether the native provider honors `value` as psqlODBC would. ReadOnly=1 reads as 1 against the
// default 0 and is refused, while ReadOnly=0x reads as 0 and passes; a ConnSettings value holding
// % or + is refused; every other use accepts any value.
bool Reproduced(const OdbcKey& key, TextView value) {
  switch (key.use) {
    case Use::kDefaultOnly:
      return AtoI(value) == std::atoi(key.value);
    case Use::kConnectSettings:
      return value.find_first_of(u"%+") == TextView::npos;
    default:
      return true;
  }
}

// For example, "3" gives 3000 ms, while "0", "-5" or "abc" read as 0 or less and give `fallback`.
std::chrono::milliseconds TimeoutOf(TextView seconds, std::chrono::milliseconds fallback) {
  const std::int32_t value = AtoI(seconds);
  // Never unbounded: 0 (libpq's "wait for ever") keeps the default.
  return value > 0 ? std::chrono::seconds(value) : fallback;
}

[[noreturn]] void RaiseSettingError(const std::string& message) {
  RaiseProviderError(kPostgresProviderName, FromUtf8(message));
}

// The keywords of a libpq connection string ("keepalives=1 sslmode=require").
void AddLibpqOptions(TextView options, PostgresSettings& settings) {
  char* error = nullptr;
  // libpq allocates both the parsed array and the error text: the unique_ptr frees the array on
  // every path, and the error text is copied into the message and freed before raising.
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
      PQconninfoParse(ToUtf8(options).c_str(), &error), &PQconninfoFree);
  if (!parsed) {
    const std::string message = error ? error : "out of memory";
    PQfreemem(error);
    RaiseSettingError("pqopt: " + message);
  }
  // The parsed array lists every keyword libpq knows, ending at a null keyword; only those the
  // string set carry a value. They come out in libpq's table order, not the string's, so
  // application_name=books connect_timeout=4 yields connect_timeout first.
  for (const PQconninfoOption* option = parsed.get(); option->keyword; ++option) {
    if (option->val) settings.keywords.emplace_back(option->keyword, option->val);
  }
}

void ApplyOdbcKey(const OdbcKey& key, TextView value, PostgresSettings& settings) {
  PostgresTypeOptions& types = settings.types;
  switch (key.use) {
    case Use::kKeyword:
      // An empty value says nothing, as for psqlODBC: a password then comes from the password
      // file.
      if (!value.empty()) settings.keywords.emplace_back(key.value, ToUtf8(value));
      return;
    case Use::kLibpqOptions:
      AddLibpqOptions(value, settings);
      return;
    case Use::kConnectSettings:
      // A later ConnSettings replaces an earlier one rather than adding to it.
      settings.connect_settings = ToUtf8(value);
      return;
    case Use::kConnectTimeout:
      // The current bound is the fallback, so a later ConnectTimeout=0 keeps whatever an earlier
      // key set.
      settings.connect_timeout = TimeoutOf(value, settings.connect_timeout);
      return;
    case Use::kBoolsAsChar:
      // Any nonzero leading number is true; BoolsAsChar=yes reads as 0 and so turns the option
      // off.
      types.bools_as_char = AtoI(value) != 0;
      return;
    case Use::kTrueIsMinus1:
      types.true_is_minus1 = AtoI(value) != 0;
      return;
    case Use::kTextAsLongVarchar:
      types.text_as_long_varchar = AtoI(value) != 0;
      return;
    case Use::kUnknownsAsLongVarchar:
      types.unknowns_as_long_varchar = AtoI(value) != 0;
      return;
    case Use::kMaxVarcharSize:
      types.max_varchar_size = AtoI(value);
      return;
    case Use::kMaxLongVarcharSize:
      types.max_long_varchar_size = AtoI(value);
      return;
    // These keys were already accepted by the table and by Reproduced, and they change nothing in
    // the settings.
    case Use::kIgnored:
    case Use::kDefaultOnly:
      return;
  }
}

PostgresSettings ReadOdbcSpelling(const ConnectString& pairs) {
  PostgresSettings settings;
  // psqlODBC connects without SSL unless told otherwise.
  settings.keywords.emplace_back("sslmode", "disable");
  // Pairs are applied in order, so a string's own SSLmode lands after the leading sslmode=disable
  // and wins.
  for (const auto& [key, value] : pairs.pairs()) {
    const OdbcKey* entry = FindOdbcKey(key);
    // The router sends no other string here; a caller that names the provider itself is told.
    if (!entry || !Reproduced(*entry, value)) {
      // The message names the key but never its value, so a password in the same string does not
      // show in the error.
      RaiseSettingError("the PostgreSQL provider does not reproduce the ODBC setting " +
                        ToUtf8(key) + "; name Provider=MSDASQL to keep the string on ODBC");
    }
    ApplyOdbcKey(*entry, value, settings);
  }
  return settings;
}

PostgresSettings ReadLibpqSpelling(const ConnectString& pairs) {
  PostgresSettings settings;
  for (const auto& [key, value] : pairs.pairs()) {
    // connect_timeout also bounds the connect here, read the same way as ConnectTimeout, and is
    // still passed on to libpq with every other pair.
    if (EqualsIgnoreCase(key, u"connect_timeout")) {
      settings.connect_timeout = TimeoutOf(value, settings.connect_timeout);
    }
    settings.keywords.emplace_back(ToUtf8(key), ToUtf8(value));
  }
  return settings;
}

}  // namespace

// Asked at every open of a string without "Provider=": read pair by pair, keeping nothing.
bool NativePostgresServes(TextView connect_string) {
  std::optional<bool> postgres_driver;  // from the first Driver
  ConnectStringReader reader(connect_string);
  TextView key;
  Text value;
  while (reader.Next(key, value)) {
    const OdbcKey* entry = FindOdbcKey(key);
    // Stops at the first key that is unknown or whose value is not reproduced, without reading the
    // rest.
    if (!entry || !Reproduced(*entry, value)) return false;
    // Only the first Driver decides; a later one is still checked against the table like any other
    // key.
    if (!postgres_driver && EqualsIgnoreCase(key, u"Driver")) {
      postgres_driver = IsPostgresDriver(value);
    }
  }
  // A string with no Driver key stays off the native provider.
  return postgres_driver.value_or(false);
}

PostgresSettings ReadPostgresSettings(TextView connect_string, TextView user, TextView password) {
  const ConnectString pairs(connect_string);
  // The presence of a Driver key alone picks the spelling; its value is not checked here.
  PostgresSettings settings =
      pairs.Find(u"Driver") ? ReadOdbcSpelling(pairs) : ReadLibpqSpelling(pairs);
  // Appended after the string's keywords, so the Open call's user and password win, as any later
  // keyword does.
  if (!user.empty()) settings.keywords.emplace_back("user", ToUtf8(user));
  if (!password.empty()) settings.keywords.emplace_back("password", ToUtf8(password));
  return settings;
}

}  // namespace kalvune::ado
