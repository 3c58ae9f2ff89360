// What the metadata tests share: the two databases they run on, a fixture over them, property
// strings that give each test shared property groups of its own, and a provider whose properties a
// test chooses.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metadata/data_source_properties.h"
#include "platform/ado/provider.h"
#include "platform/ado/sqlite_provider.h"
#include "platform/automation/error.h"
#include "platform/complus/shared_property_store.h"
#include "tests/support/backend.h"
#include "tests/support/postgres_server.h"
#include "tests/support/test_databases.h"

namespace kalvune::metadata_testing {

using testing::Backend;
using testing::BackendName;

// A database with the project's schema: a new SQLite file, or the test binary's PostgreSQL server
// (whose tables the caller empties first, as other tests used them before).
class TestDatabase {
 public:
  virtual ~TestDatabase() = default;
  virtual Text ConnectString() const = 0;
  virtual void RunSql(const std::string& sql) const = 0;
};

class SqliteTestDatabase : public TestDatabase {
 public:
  Text ConnectString() const override { return database_.ConnectString(); }
  void RunSql(const std::string& sql) const override { database_.RunSql(sql); }
  const kalvune::testing::TempSqliteDatabase& file() const { return database_; }

 private:
  kalvune::testing::TempSqliteDatabase database_;
};

class PostgresTestDatabase : public TestDatabase {
 public:
  explicit PostgresTestDatabase(const kalvune::testing::PostgresServer& server) : server_(server) {}
  Text ConnectString() const override { return server_.OdbcConnectString(); }
  void RunSql(const std::string& sql) const override { server_.RunSql(sql); }

 private:
  const kalvune::testing::PostgresServer& server_;
};

// The database of a backend; null when PostgreSQL is not available here.
inline std::unique_ptr<TestDatabase> MakeTestDatabase(Backend backend) {
  if (backend == Backend::kSqlite) return std::make_unique<SqliteTestDatabase>();
  const auto* server = kalvune::testing::PostgresEnvironment::Server();
  if (!server) return nullptr;
  return std::make_unique<PostgresTestDatabase>(*server);
}

// A DBMS version that no other property string of this process has used: the groups named
// after it are new.
inline Text FreshVersion() {
  static std::atomic<int> counter{0};
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->name()) : "outside";
  return FromUtf8(name + "." + std::to_string(++counter));
}

// A data source's properties as a test gives them; a property left out raises what a property
// string without it raises (5), when it is read.
class TestProperties final : public DataSourceProperties {
 public:
  TestProperties(std::optional<Text> connect_string, std::optional<Text> dbms_name,
                 std::optional<Text> dbms_version)
      : connect_string_(std::move(connect_string)),
        dbms_name_(std::move(dbms_name)),
        dbms_version_(std::move(dbms_version)) {}

  Text DbmsName() const override { return Read(dbms_name_); }
  Text DbmsVersion() const override { return Read(dbms_version_); }
  Text ConnectString() const override { return Read(connect_string_); }

 private:
  static Text Read(const std::optional<Text>& value) {
    if (!value) Raise(error::kInvalidArgument, u"TestProperties", u"no such property");
    return *value;
  }

  std::optional<Text> connect_string_;
  std::optional<Text> dbms_name_;
  std::optional<Text> dbms_version_;
};

inline DataSourcePropertiesRef PropertiesOf(std::optional<Text> connect_string,
                                            std::optional<Text> dbms_name,
                                            std::optional<Text> dbms_version) {
  return std::make_shared<TestProperties>(std::move(connect_string), std::move(dbms_name),
                                          std::move(dbms_version));
}

// The properties of a test's data source: `connect_string` under the DBMS name "KalvuneTest" and
// `dbms_version`.
inline DataSourcePropertiesRef TestSource(TextView connect_string, TextView dbms_version) {
  return PropertiesOf(Text(connect_string), Text(u"KalvuneTest"), Text(dbms_version));
}

// A connect string that names a SQLite database no one can open.
constexpr TextView kUnopenable = u"Provider=SQLite;Data Source=/nonexistent/kalvune/none.db";

// A test that runs once on each backend's database, under a DBMS version of its own.
class DatabaseTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    complus::RegisterSharedPropertyStore();
    if (GetParam() == Backend::kPostgres) KALVUNE_REQUIRE_POSTGRES();
    database_ = MakeTestDatabase(GetParam());
    FillTables(*database_);
    version_ = FreshVersion();
  }

  // Gives the tables the test reads the rows it starts from.
  virtual void FillTables(const TestDatabase& database) = 0;

  DataSourcePropertiesRef SourceOn(TextView connect_string) const {
    return TestSource(connect_string, version_);
  }

  std::unique_ptr<TestDatabase> database_;
  Text version_;
};

// A provider over SQLite whose sessions report the properties a test gives instead of SQLite's.
// Each one has a name of its own, under which it is registered too, so that no pooled session of
// another provider (or of an earlier instance) is ever handed out for it.
class PropertyProvider : public ado::Provider {
 public:
  using PropertyList = std::vector<std::pair<Text, Variant>>;
  explicit PropertyProvider(PropertyList properties) : properties_(std::move(properties)) {
    static std::atomic<int> instances{0};
    name_ = u"MetadataTest" + DecimalText(++instances);
  }

  // "Provider=NAME;Data Source=PATH"
  Text ConnectStringFor(const std::filesystem::path& database) const {
    return u"Provider=" + name_ + u";Data Source=" + FromUtf8(database.string());
  }

  const Text& name() const override { return name_; }
  std::unique_ptr<ado::Session> Connect(TextView connect_string, TextView user,
                                        TextView password) override {
    return std::make_unique<PropertySession>(sqlite_->Connect(connect_string, user, password),
                                             properties_);
  }

 private:
  class PropertySession : public ado::Session {
   public:
    PropertySession(std::unique_ptr<ado::Session> real, PropertyList properties)
        : real_(std::move(real)), properties_(std::move(properties)) {}
    ado::StatementResult Execute(const ado::StatementRequest& request) override {
      return real_->Execute(request);
    }
    PropertyList Properties() override { return properties_; }
    void Reset() override { real_->Reset(); }
    bool Alive() override { return real_->Alive(); }

   private:
    std::unique_ptr<ado::Session> real_;
    PropertyList properties_;
  };

  Text name_;
  std::shared_ptr<ado::Provider> sqlite_ = ado::MakeSqliteProvider();
  PropertyList properties_;
};

}  // namespace kalvune::metadata_testing
