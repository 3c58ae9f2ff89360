/*
 * Builds the demo SQLite database from two SQL scripts embedded in the program, and lists its
 * users. Open wraps sqlite3_open_v2 in a unique_ptr that closes the handle, and RaiseDatabaseError
 * turns each failure into a provider-failure automation error carrying SQLite's message when a
 * handle exists. WriteDemoDatabase writes to a temporary file beside the target and renames it
 * into place.
 */
#include "host/demo_database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "host/embedded_files.h"
#include "host/host_errors.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

[[noreturn]] void RaiseDatabaseError(const std::string& what, sqlite3* db) {
  std::string message = what;
  if (db != nullptr) message += ": " + std::string(sqlite3_errmsg(db));
  Raise(error::kProviderFailure, kHostErrorSource, FromUtf8(message));
}

Database Open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Wrapped before the check: sqlite3_open_v2 can hand back a handle even when it fails, which
  // must still be closed after its message is read.
  Database db(raw);
  if (rc != SQLITE_OK) RaiseDatabaseError("Cannot open " + path, db.get());
  return db;
}

std::string_view Script(std::string_view name) {
  const std::optional<std::string_view> script = EmbeddedFile(name);
  if (!script) {
    Raise(error::kProviderFailure, kHostErrorSource, u"The program carries no " + FromUtf8(name));
  }
  return *script;
}

void RunScript(sqlite3* db, std::string_view name) {
  // Copied so the SQL ends in a NUL, as sqlite3_exec needs; sqlite3_exec runs every statement in
  // the script.
  const std::string sql(Script(name));
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    RaiseDatabaseError(std::string(name), db);
  }
}

}  // namespace

void WriteDemoDatabase(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target = fs::absolute(path);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) {
    Raise(error::kProviderFailure, kHostErrorSource,
          FromUtf8("Cannot create " + target.parent_path().string() + ": " + error.message()));
  }
  // Named after the process id, e.g. "demo.db.tmp-4242", so two processes writing the same target
  // use different files.
  const fs::path temporary =
      target.string() + ".tmp-" + std::to_string(static_cast<long>(::getpid()));
  // Clears a leftover file of that name; an error here is ignored.
  fs::remove(temporary, error);
  try {
    {
      const Database db = Open(temporary.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      RunScript(db.get(), "schema/sqlite.sql");
      RunScript(db.get(), "schema/demo_data.sql");
    }
    // The rename replaces a file already at the target.
    fs::rename(temporary, target);
  } catch (...) {
    fs::remove(temporary, error);
    throw;
  }
}

void EnsureDemoDatabase(const std::string& path) {
  // A file already at the path is kept whatever it holds.
  if (!std::filesystem::exists(path)) WriteDemoDatabase(path);
}

std::string SqliteConnectString(const std::string& path) {
  return "Provider=SQLite;Data Source=" + std::filesystem::absolute(path).string();
}

std::vector<DemoUser> ListDemoUsers(const std::string& path) {
  const Database db = Open(path, SQLITE_OPEN_READONLY);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT FUserID, FName FROM t_User ORDER BY FUserID", -1, &raw,
                         nullptr) != SQLITE_OK) {
    RaiseDatabaseError("Cannot read the users", db.get());
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  std::vector<DemoUser> users;
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // A NULL name becomes an empty string.
    const unsigned char* name = sqlite3_column_text(statement.get(), 1);
    users.push_back({sqlite3_column_int(statement.get(), 0),
                     name != nullptr ? reinterpret_cast<const char*>(name) : ""});
  }
  // The loop stops on any code other than a row; anything but SQLITE_DONE is an error.
  if (rc != SQLITE_DONE) RaiseDatabaseError("Cannot read the users", db.get());
  return users;
}

}  // namespace kalvune::host
