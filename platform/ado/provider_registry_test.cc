// Which provider a connect string reaches, and what it hands that provider.
#include "platform/ado/provider_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvune::ado {
namespace {

enum class Reaches { kSqlite, kPostgres, kOdbc };

struct RoutingCase {
  const char16_t* connect_string;
  Reaches provider;
  const char16_t* handed;  // what the provider receives
};

const RoutingCase kRouting[] = {
    {u"Provider=SQLite;Data Source=/srv/a.db", Reaches::kSqlite, u"Data Source=/srv/a.db"},
    {u" provider = sqlite ;Data Source=a.db", Reaches::kSqlite, u"Data Source=a.db"},
    {u"Provider=PostgreSQL;host=db1;dbname=acct", Reaches::kPostgres, u"host=db1;dbname=acct"},
    // The strings written for psqlODBC, whole: the native provider reads psqlODBC's keys.
    {u"Driver=PostgreSQL Unicode;Server=db1;Port=5432;Database=acct;Uid=u;Pwd=p",
     Reaches::kPostgres,
     u"Driver=PostgreSQL Unicode;Server=db1;Port=5432;Database=acct;Uid=u;Pwd=p"},
    {u"DRIVER={PostgreSQL ANSI};SERVER=db1;UID=u;PWD={a;b}", Reaches::kPostgres,
     u"DRIVER={PostgreSQL ANSI};SERVER=db1;UID=u;PWD={a;b}"},
    {u"Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so;Server=db1", Reaches::kPostgres,
     u"Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so;Server=db1"},
    {u"Driver={PostgreSQL Unicode};Server=db1;BoolsAsChar=0;B7=0;MaxVarcharSize=100;"
     u"ConnSettings={SET search_path=acct};UseDeclareFetch=1;ReadOnly=0;ConnectTimeout=3",
     Reaches::kPostgres,
     u"Driver={PostgreSQL Unicode};Server=db1;BoolsAsChar=0;B7=0;MaxVarcharSize=100;"
     u"ConnSettings={SET search_path=acct};UseDeclareFetch=1;ReadOnly=0;ConnectTimeout=3"},
    // The explicit choice of ODBC: ADO's name of its ODBC provider, or ours.
    {u"Provider=MSDASQL;Driver=PostgreSQL Unicode;Server=db1", Reaches::kOdbc,
     u"Driver=PostgreSQL Unicode;Server=db1"},
    {u"Provider=odbc;Driver={PostgreSQL Unicode};Server=db1", Reaches::kOdbc,
     u"Driver={PostgreSQL Unicode};Server=db1"},
    // Settings the native provider does not reproduce keep the string on ODBC.
    {u"Driver=PostgreSQL Unicode;Server=db1;ReadOnly=1", Reaches::kOdbc,
     u"Driver=PostgreSQL Unicode;Server=db1;ReadOnly=1"},
    {u"Driver=PostgreSQL Unicode;Server=db1;UseServerSidePrepare=0", Reaches::kOdbc,
     u"Driver=PostgreSQL Unicode;Server=db1;UseServerSidePrepare=0"},
    {u"Driver=PostgreSQL Unicode;Server=db1;LFConversion=1", Reaches::kOdbc,
     u"Driver=PostgreSQL Unicode;Server=db1;LFConversion=1"},
    {u"Driver=PostgreSQL Unicode;ConnSettings=SET+search_path%3Dacct", Reaches::kOdbc,
     u"Driver=PostgreSQL Unicode;ConnSettings=SET+search_path%3Dacct"},
    {u"Driver=PostgreSQL Unicode;Server=db1;NoSuchKey=1", Reaches::kOdbc,
     u"Driver=PostgreSQL Unicode;Server=db1;NoSuchKey=1"},
    // Other drivers and data source names stay on ODBC, as does any other provider's rest.
    {u"DSN=accounting;Uid=u", Reaches::kOdbc, u"DSN=accounting;Uid=u"},
    {u"Driver={SQL Server};Server=db1", Reaches::kOdbc, u"Driver={SQL Server};Server=db1"},
    {u"Provider=SQLOLEDB;Data Source=db1", Reaches::kOdbc, u"Data Source=db1"},
    // Braces: a value may hold ";", "=" and "Provider=" without starting a pair of its own.
    {u"Provider={SQLite};Data Source=a.db", Reaches::kSqlite, u"Data Source=a.db"},
    {u"Provider={MSDASQL};Driver={PostgreSQL Unicode};Server=db1", Reaches::kOdbc,
     u"Driver={PostgreSQL Unicode};Server=db1"},
    {u"Provider=SQLite;Data Source={a;Provider=PostgreSQL}.db", Reaches::kSqlite,
     u"Data Source={a;Provider=PostgreSQL}.db"},
    {u"Driver={PostgreSQL Unicode;Provider=SQLite};Server=db1", Reaches::kPostgres,
     u"Driver={PostgreSQL Unicode;Provider=SQLite};Server=db1"},
    {u"Pwd={a;Provider=SQLite};Driver={PostgreSQL Unicode};Server=db1", Reaches::kPostgres,
     u"Pwd={a;Provider=SQLite};Driver={PostgreSQL Unicode};Server=db1"},
    {u"Server=db1;Provider=SQLite;Driver={SQL Server}", Reaches::kOdbc,
     u"Server=db1;Provider=SQLite;Driver={SQL Server}"},
    {u"; ;Provider=SQLite;Data Source=a.db", Reaches::kSqlite, u"Data Source=a.db"},
};

class RoutingTest : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(RoutingTest, AConnectStringReachesItsProvider) {
  const ProviderRegistry& registry = ProviderRegistry::Instance();
  const RoutingCase& routing = GetParam();
  const ProviderChoice choice = registry.Choose(routing.connect_string);
  const char16_t* expected = routing.provider == Reaches::kSqlite     ? u"Provider=SQLite;"
                             : routing.provider == Reaches::kPostgres ? u"Provider=PostgreSQL;"
                                                                      : u"Provider=ODBC;";
  EXPECT_EQ(choice.provider, registry.Choose(expected).provider);
  EXPECT_EQ(choice.connect_string, routing.handed);
}

INSTANTIATE_TEST_SUITE_P(Registry, RoutingTest, ::testing::ValuesIn(kRouting));

// Each string is routed by its own keys, however often the one before it came.
TEST(ProviderRegistryTest, ARepeatedStringAndTheNextOneAreEachRoutedByTheirOwnKeys) {
  const ProviderRegistry& registry = ProviderRegistry::Instance();
  const auto postgres = registry.Choose(u"Provider=PostgreSQL;").provider;
  const auto odbc = registry.Choose(u"Provider=ODBC;").provider;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(registry.Choose(u"Driver=PostgreSQL Unicode;Server=a").provider, postgres);
    EXPECT_EQ(registry.Choose(u"Driver=PostgreSQL Unicode;Server=a;ReadOnly=1").provider, odbc);
  }
}

}  // namespace
}  // namespace kalvune::ado
