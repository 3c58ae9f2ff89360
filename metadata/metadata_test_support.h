// What the metadata tests share: a fixture over the two backends, property strings that give each
// test shared property groups of its own, and a provider whose properties a test chooses.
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
#include "platform/ado/provider_wrapper.h"
#include "platform/ado/sqlite_provider.h"
#include "platform/automation/error.h"
#include "platform/complus/shared_property_store.h"
#include "tests/support/backend_test.h"

namespace kalvune::metadata_testing {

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

// The backend fixture under a DBMS version of its own, with the rows each test starts from.
class DatabaseTest : public testing::BackendTest {
 protected:
  void SetUp() override {
    complus::RegisterSharedPropertyStore();
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    FillTables();
    version_ = FreshVersion();
  }

  // Gives the tables the test reads, empty at first, the rows it starts from.
  virtual void FillTables() = 0;

  DataSourcePropertiesRef SourceOn(TextView connect_string) const {
    return TestSource(connect_string, version_);
  }

  Text version_;
};

// A provider over SQLite whose sessions report the properties a test gives instead of SQLite's.
// Each one has a name of its own, under which it is registered.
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
  class PropertySession : public ado::SessionWrapper {
   public:
    PropertySession(std::unique_ptr<ado::Session> real, PropertyList properties)
        : SessionWrapper(std::move(real)), properties_(std::move(properties)) {}
    PropertyList Properties() override { return properties_; }

   private:
    PropertyList properties_;
  };

  Text name_;
  std::shared_ptr<ado::Provider> sqlite_ = ado::MakeSqliteProvider();
  PropertyList properties_;
};

}  // namespace kalvune::metadata_testing
