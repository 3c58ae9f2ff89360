// How the native PostgreSQL provider reads a connect string: psqlODBC's keys and libpq's keywords.
#include "platform/ado/postgres_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/raises_automation_error.h"

namespace kalvune::ado {
namespace {

using Keywords = std::vector<std::pair<std::string, std::string>>;
using testing::ContainsText;
using testing::RaisesAutomationError;

struct SettingsCase {
  const char16_t* connect_string;
  const char16_t* user;      // the Open call's
  const char16_t* password;  // the Open call's
  Keywords keywords;
  PostgresTypeOptions types;
  std::string connect_settings;
  std::int64_t connect_timeout_ms = 10'000;
};

PostgresTypeOptions Types(bool bools_as_char, bool true_is_minus1, bool text_as_long_varchar,
                          bool unknowns_as_long_varchar, std::int32_t max_varchar,
                          std::int32_t max_long_varchar) {
  return {bools_as_char, true_is_minus1,  text_as_long_varchar, unknowns_as_long_varchar,
          max_varchar,   max_long_varchar};
}

std::vector<SettingsCase> Cases() {
  return {
      // psqlODBC's keys: connection keys under libpq's names, without SSL unless asked for.
      {u"Driver={PostgreSQL Unicode};Server=db1;Port=5433;Database=acct;Uid=u;Pwd={p;w}",
       u"",
       u"",
       {{"sslmode", "disable"},
        {"host", "db1"},
        {"port", "5433"},
        {"dbname", "acct"},
        {"user", "u"},
        {"password", "p;w"}},
       {},
       "",
       10'000},
      {u"DRIVER=PostgreSQL ANSI;SERVERNAME=db2;USERNAME=v;PASSWORD=q;SSLmode=require;"
       u"KeepaliveTime=30;D2=5;pqopt={application_name=books connect_timeout=4}",
       u"",
       u"",
       {{"sslmode", "disable"},
        {"host", "db2"},
        {"user", "v"},
        {"password", "q"},
        {"sslmode", "require"},
        {"keepalives_idle", "30"},
        {"keepalives_interval", "5"},
        // pqopt's keywords, in the order of libpq's own table.
        {"connect_timeout", "4"},
        {"application_name", "books"}},
       {},
       "",
       10'000},
      // Empty values say nothing; the Open call's user and password stand in for the string's.
      {u"Driver=PostgreSQL Unicode;Server=db1;Pwd=;Uid=u",
       u"opener",
       u"secret",
       {{"sslmode", "disable"},
        {"host", "db1"},
        {"user", "u"},
        {"user", "opener"},
        {"password", "secret"}},
       {},
       "",
       10'000},
      // The driver options that change what callers see, read as psqlODBC reads numbers.
      {u"Driver=PostgreSQL Unicode;BoolsAsChar=0;C6=1;B7=0;UnknownsAsLongVarchar=1;"
       u"MaxVarcharSize=100;B1=500abc;ConnSettings={SET search_path=acct; SET x=1};"
       u"LoginTimeout=3;Protocol=7.4-2;CommLog=1",
       u"",
       u"",
       {{"sslmode", "disable"}},
       Types(false, true, false, true, 100, 500),
       "SET search_path=acct; SET x=1",
       3'000},
      {u"Driver=PostgreSQL Unicode;BoolsAsChar=yes;ConnectTimeout=0",
       u"",
       u"",
       {{"sslmode", "disable"}},
       Types(false, false, true, false, 255, 8190),
       "",
       10'000},
      // libpq's keywords, as they are.
      {u"host=db1;port=5433;dbname=acct;user=u;password=p;sslmode=verify-full;connect_timeout=2",
       u"",
       u"",
       {{"host", "db1"},
        {"port", "5433"},
        {"dbname", "acct"},
        {"user", "u"},
        {"password", "p"},
        {"sslmode", "verify-full"},
        {"connect_timeout", "2"}},
       {},
       "",
       2'000},
  };
}

class PostgresSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(PostgresSettingsTest, AConnectStringBecomesLibpqKeywordsAndOptions) {
  const SettingsCase& c = GetParam();
  const PostgresSettings settings = ReadPostgresSettings(c.connect_string, c.user, c.password);
  EXPECT_EQ(settings.keywords, c.keywords);
  EXPECT_EQ(settings.types, c.types);
  EXPECT_EQ(settings.connect_settings, c.connect_settings);
  EXPECT_EQ(settings.connect_timeout.count(), c.connect_timeout_ms);
}

INSTANTIATE_TEST_SUITE_P(Settings, PostgresSettingsTest, ::testing::ValuesIn(Cases()));

// A string that names the provider itself gets no silent misreading of what it cannot reproduce.
TEST(PostgresSettingsRefusalTest, WhatTheProviderCannotReproduceIsRefusedByName) {
  const struct {
    const char16_t* connect_string;
    const char16_t* named;
  } refusals[] = {
      {u"Driver=PostgreSQL Unicode;Server=db1;ReadOnly=1", u"ReadOnly"},
      {u"Driver=PostgreSQL Unicode;Server=db1;Pwd=hunter22;Shiny=1", u"Shiny"},
      {u"Driver=PostgreSQL Unicode;pqopt={sslmode='unclosed}", u"pqopt"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(ToUtf8(refusal.connect_string));
    EXPECT_THAT([&] { ReadPostgresSettings(refusal.connect_string, u"", u""); },
                RaisesAutomationError(kalvune::error::kProviderFailure, u"Kalvune ODBC Provider",
                                      ::testing::AllOf(ContainsText(refusal.named),
                                                       ::testing::Not(ContainsText(u"hunter22")))));
  }
}

}  // namespace
}  // namespace kalvune::ado
