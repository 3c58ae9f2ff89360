// The SQLite provider's handling of a statement text (platform/ado/sqlite_provider.h): the
// rewriting of ISNULL(a, b) and the refusal of a second statement, reached through the provider
// as the data access objects reach it, on a fresh in-memory database for each input.
//
// Rules checked beyond "no crash, no sanitizer report": the provider raises only its own
// failures; a text it runs holds one statement, as SQLite itself reads the text.
//
// A fuzzed statement can neither run without end (a recursive query), nor take much memory, nor
// touch files (ATTACH, VACUUM INTO): the provider's own statement ceiling is set low, the rows
// are read for a bounded time, and every connection opened in this process gets limits from an
// automatic extension. (The provider installs a progress handler of its own, so the ceiling,
// not the extension, is what ends a long step.)
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "platform/ado/options.h"
#include "platform/ado/sqlite_provider.h"
#include "platform/automation/error.h"

namespace kalvune {
namespace {

constexpr std::chrono::milliseconds kStatementCeiling{200};
// Each step renews the ceiling, so the rows of an endless query are read for this long at most.
constexpr std::chrono::milliseconds kReadingTime{500};

int Authorize(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH || action == SQLITE_PRAGMA ? SQLITE_DENY
                                                                                       : SQLITE_OK;
}

int Confine(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(db, Authorize, nullptr);
  return SQLITE_OK;
}

// True when `text` holds more than one statement, by SQLite's own reading.
bool HoldsSeveralStatements(sqlite3* db, const Text& text) {
  const void* rest = text.data();
  const void* end = text.data() + text.size();
  int statements = 0;
  while (rest < end) {
    sqlite3_stmt* statement = nullptr;
    const int bytes =
        static_cast<int>(static_cast<const char*>(end) - static_cast<const char*>(rest));
    if (sqlite3_prepare16_v2(db, rest, bytes, &statement, &rest) != SQLITE_OK) {
      // Not a statement SQLite can read on its own: it counts as one more.
      return statements + 1 > 1;
    }
    if (!statement) break;  // only white space or comments remain
    sqlite3_finalize(statement);
    if (++statements > 1) return true;
  }
  return false;
}

ado::StatementResult Execute(ado::Session& session, Text text) {
  ado::StatementRequest request;
  request.text = std::move(text);
  return session.Execute(request);
}

const bool kConfined = [] {
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(Confine));
  sqlite3_hard_heap_limit64(256 << 20);
  ado::Options options;
  options.statement_ceiling = kStatementCeiling;
  ado::Configure(options);
  return true;
}();

}  // namespace
}  // namespace kalvune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvune;
  static const std::shared_ptr<ado::Provider> provider = ado::MakeSqliteProvider();
  const Text sql = fuzz::TextOf(data, size);
  // A fresh database file for each input: the provider opens names as files, never ":memory:".
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "kalvune-fuzz-XXXXXX").string();
    return std::string(::mkdtemp(folder.data())) + "/statement.db";
  }();
  std::filesystem::remove(path);
  std::unique_ptr<ado::Session> session =
      provider->Connect(FromUtf8("Data Source=" + path + ";Mode=Create"), u"", u"");
  Execute(*session, u"create table t(a integer, b text, c real)");
  Execute(*session, u"insert into t values (1, 'one', 1.5), (2, null, null)");
  try {
    ado::StatementResult result = Execute(*session, sql);
    if (result.rows) {
      std::vector<Variant> row;
      const auto stop = std::chrono::steady_clock::now() + kReadingTime;
      while (std::chrono::steady_clock::now() < stop && result.rows->Next(row)) {
      }
    }
  } catch (const AutomationError& e) {
    fuzz::Require(e.number() == error::kProviderFailure || e.number() == error::kOverflow,
                  "the provider raised other than its own failure");
    return 0;
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "create table t(a integer, b text, c real)", nullptr, nullptr, nullptr);
  fuzz::Require(!HoldsSeveralStatements(db, sql), "the provider ran a text of two statements");
  sqlite3_close_v2(db);
  return 0;
}
