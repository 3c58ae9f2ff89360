// Data sources by name: what "DSN=NAME" opens, with the host's table in force and without it.
#include "platform/ado/data_sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/ado/connection.h"
#include "platform/ado/provider_registry.h"
#include "platform/ado/recordset.h"
#include "tests/support/backend_test.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/test_databases.h"

namespace kalvune::ado {
namespace {

using ::kalvune::testing::ContainsText;
using ::kalvune::testing::RaisesAutomationError;

// Installs a table for the life of the object, and puts the one before it back.
class ScopedInstall {
 public:
  explicit ScopedInstall(std::shared_ptr<const DataSources> table)
      : previous_(DataSources::Install(std::move(table))) {}
  ~ScopedInstall() { DataSources::Install(previous_); }

 private:
  std::shared_ptr<const DataSources> previous_;
};

std::shared_ptr<const DataSources> Table(std::vector<std::pair<Text, Text>> named) {
  return std::make_shared<DataSources>(named);
}

struct ResolveCase {
  const char16_t* connect_string;
  const char16_t* reaches;  // the provider chosen for this string
  const char16_t* handed;   // what that provider receives
};

const ResolveCase kResolving[] = {
    {u"DSN=acme", u"Provider=SQLite;", u"Data Source=/srv/acme.db"},
    {u"dsn = ACME ;", u"Provider=SQLite;", u"Data Source=/srv/acme.db"},
    {u"DSN={acme}", u"Provider=SQLite;", u"Data Source=/srv/acme.db"},
    {u"DSN=books", u"Provider=PostgreSQL;",
     u"Driver={PostgreSQL Unicode};Server=db1;Database=books;Uid=u;Pwd=secret"},
    // A name that the table does not hold keeps its meaning: the system's odbc.ini, through ODBC.
    {u"DSN=elsewhere", u"Provider=ODBC;", u"DSN=elsewhere"},
    {u"DSN=elsewhere;Uid=u", u"Provider=ODBC;", u"DSN=elsewhere;Uid=u"},
    // Only a leading DSN names a data source, as only a leading Provider names a provider.
    {u"Driver={SQL Server};DSN=acme", u"Provider=ODBC;", u"Driver={SQL Server};DSN=acme"},
};

class DataSourceResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(DataSourceResolveTest, ADataSourceOfTheTableReachesWhatItNames) {
  ScopedInstall table(Table({{u"acme", u"Provider=SQLite;Data Source=/srv/acme.db"},
                             {u"books",
                              u"Driver={PostgreSQL Unicode};Server=db1;Database=books;"
                              u"Uid=u;Pwd=secret"}}));
  const ProviderRegistry& registry = ProviderRegistry::Instance();
  const ProviderChoice choice = registry.Choose(GetParam().connect_string);
  EXPECT_EQ(choice.provider, registry.Choose(GetParam().reaches).provider);
  EXPECT_EQ(choice.connect_string, GetParam().handed);
}

INSTANTIATE_TEST_SUITE_P(DataSources, DataSourceResolveTest, ::testing::ValuesIn(kResolving));

TEST(DataSourcesTest, ANameOfTheTableWithOtherSettingsIsRefused) {
  ScopedInstall table(Table({{u"acme", u"Provider=SQLite;Data Source=/srv/acme.db"}}));
  for (const char16_t* connect_string :
       {u"DSN=acme;Database=other", u"DSN=acme;Provider=SQLite;Data Source=/tmp/x.db",
        u"DSN=acme;Pwd=guess"}) {
    SCOPED_TRACE(ToUtf8(connect_string));
    EXPECT_THAT([&] { ProviderRegistry::Instance().Choose(connect_string); },
                RaisesAutomationError(kalvune::error::kProviderFailure, u"Data sources",
                                      ContainsText(u"DSN=acme alone")));
  }
}

TEST(DataSourcesTest, AThreadKeepsThePinnedTableAcrossAnInstall) {
  ScopedInstall before(Table({{u"acme", u"Provider=SQLite;Data Source=/srv/old.db"}}));
  ScopedDataSources pin(DataSources::InForce());
  ScopedInstall after(Table({{u"acme", u"Provider=SQLite;Data Source=/srv/new.db"}}));
  EXPECT_EQ(ProviderRegistry::Instance().Choose(u"DSN=acme").connect_string,
            u"Data Source=/srv/old.db");
  std::thread other([] {
    EXPECT_EQ(ProviderRegistry::Instance().Choose(u"DSN=acme").connect_string,
              u"Data Source=/srv/new.db");
  });
  other.join();
}

// The whole road: a connection opened by the data source's name reads its database.
TEST(DataSourcesTest, AConnectionOpensADatabaseByItsName) {
  const testing::TempSqliteDatabase database({.load_schema = false});
  database.RunSql(
      "CREATE TABLE person (id INTEGER, name TEXT); INSERT INTO person VALUES (7, 'Ada');");
  ScopedInstall table(Table({{u"acme", database.ConnectString()}}));
  const Ref<Connection> connection = New<Connection>();
  connection->Open(u"DSN=acme", {}, {}, 0);
  const Ref<Recordset> rows = connection->Execute(u"SELECT name FROM person WHERE id = 7");
  EXPECT_EQ(ToText(rows->Fields()->Item(0)->Value()), u"Ada");
  EXPECT_EQ(connection->ConnectionString(), u"DSN=acme");
}

// Every provider serves a data source: SQLite, the native PostgreSQL provider (the strings written
// for psqlODBC) and ODBC (after Provider=MSDASQL). The connection knows it by its name only.
class DataSourceBackendTest : public testing::BackendTest {};

TEST_P(DataSourceBackendTest, EveryProviderServesADataSourceByName) {
  Exec(u"INSERT INTO t_SupportedProc (FProcName) VALUES ('by name')");
  ScopedInstall table(Table({{u"company", connect_string()}}));
  const Ref<Connection> connection = New<Connection>();
  connection->Open(u"DSN=company", {}, {}, 0);
  EXPECT_EQ(connection->provider_name(), Open()->provider_name());
  const Ref<Recordset> rows = connection->Execute(u"SELECT FProcName FROM t_SupportedProc");
  EXPECT_EQ(ToText(rows->Fields()->Item(0)->Value()), u"by name");
  EXPECT_EQ(connection->ConnectionString(), u"DSN=company");
}

INSTANTIATE_TEST_SUITE_P(Providers, DataSourceBackendTest, testing::AllBackends(),
                         testing::BackendName);

}  // namespace
}  // namespace kalvune::ado
