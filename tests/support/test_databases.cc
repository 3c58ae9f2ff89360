/*
 * Builds throwaway SQLite databases, each in its own temporary folder, and can fill them from the
 * schema files under the source tree. The constructor creates the file with an open and close,
 * then loads schema and demo data through RunSql. Each RunSql call opens its own connection. The
 * destructor removes the whole folder.
 */
#include "tests/support/test_databases.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kalvune::testing {

std::filesystem::path SchemaDir() { return std::filesystem::path(KALVUNE_SOURCE_DIR) / "schema"; }

std::string ReadSchemaFile(const std::string& name) {
  const std::filesystem::path path = SchemaDir() / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path MakeTempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp fills in the trailing XXXXXX in place, so pattern holds the created folder's real
  // name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder " + pattern);
  return pattern;
}

void UseProjectOdbcConfig() {
  // The overwrite flag 0 leaves an ODBCSYSINI already set in the environment as it is.
  setenv("ODBCSYSINI", (std::filesystem::path(KALVUNE_SOURCE_DIR) / "config").c_str(), 0);
}

TempSqliteDatabase::TempSqliteDatabase(Options options)
    : dir_(MakeTempDir("kalvune-sqlite-")), path_(dir_ / "test.db") {
  sqlite3* db = nullptr;
  // sqlite3_open may allocate a handle even when it fails, so the handle is closed before
  // throwing.
  if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot create " + path_.string());
  }
  sqlite3_close(db);
  if (options.load_schema) RunSql(ReadSchemaFile("sqlite.sql"));
  if (options.load_demo_data) RunSql(ReadSchemaFile("demo_data.sql"));
}

TempSqliteDatabase::~TempSqliteDatabase() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(dir_, ignored);
}

Text TempSqliteDatabase::ConnectString() const {
  return u"Provider=SQLite;Data Source=" + FromUtf8(path_.string());
}

void TempSqliteDatabase::RunSql(const std::string& sql) const {
  sqlite3* db = nullptr;
  if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path_.string());
  }
  char* message = nullptr;
  // A throw-away database needs no durability; without it each statement waits for the disk.
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The message is copied before sqlite3_free releases it, and the connection is closed before any
  // throw.
  const std::string error = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("SQLite: " + error);
}

}  // namespace kalvune::testing
