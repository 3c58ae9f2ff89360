// Test databases: temporary SQLite databases with the project's schema, the schema files, and
// the ODBC driver configuration of the project.
#pragma once

#include <filesystem>
#include <string>

#include "platform/automation/text.h"

namespace kalvune::testing {

// The folder of the repository's schema files (schema/).
std::filesystem::path SchemaDir();
// The text of schema/NAME.
std::string ReadSchemaFile(const std::string& name);

// A SQLite database in a temporary folder, removed with the object.
class TempSqliteDatabase {
 public:
  struct Options {
    bool load_schema = true;
    bool load_demo_data = false;
  };
  explicit TempSqliteDatabase(Options options);
  TempSqliteDatabase() : TempSqliteDatabase(Options{}) {}
  ~TempSqliteDatabase();
  TempSqliteDatabase(const TempSqliteDatabase&) = delete;
  TempSqliteDatabase& operator=(const TempSqliteDatabase&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // "Provider=SQLite;Data Source=PATH"
  Text ConnectString() const;
  // Runs SQL (several statements allowed); throws std::runtime_error on failure.
  void RunSql(const std::string& sql) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// Points ODBCSYSINI at the project's config folder (whose odbcinst.ini turns psqlODBC's
// communication log off), unless the environment already sets it. Call before the first ODBC
// connection; the test helpers call it themselves.
void UseProjectOdbcConfig();

// A unique name for a temporary folder under the system's temporary directory.
std::filesystem::path MakeTempDir(const std::string& prefix);

}  // namespace kalvune::testing
