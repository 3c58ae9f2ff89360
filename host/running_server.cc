/*
 * Test helpers for the HTTP host. They build settings for a loopback server on a port the system
 * picks and run that server on its own thread with its log captured in a string stream. Other
 * helpers make SQLite files that are locked or copied to cause contention, and read values from
 * metrics pages and server statistics.
 */
#include "host/running_server.h"

#include <sqlite3.h>

#include <filesystem>
#include <sstream>

#include "host/demo_database.h"
#include "host/host_test_library.h"
#include "shell/type_library.h"

namespace kalvune::host::testing {

ServerSettings TestSettings(const DemoFolder& demo, std::string token, std::vector<Text> allowed) {
  ServerSettings settings;
  settings.bind_address = "127.0.0.1";
  settings.port = 0;
  settings.token = std::move(token);
  settings.allowed_connect_strings = std::move(allowed);
  settings.demo_database = demo.database();
  settings.workers = 4;
  return settings;
}

// catalog_, log_ and log_sink_ are declared before server_, so they are already built when server_
// is constructed from them. Bind runs on the test thread, so port_ is known before Serve starts on
// its own thread.
RunningServer::RunningServer(ServerSettings settings)
    : catalog_({&KalvuneTypeLibrary(), &HostTestTypeLibrary()}),
      log_sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)),
      server_(std::move(settings), catalog_, std::make_shared<spdlog::logger>("test", log_sink_)) {
  port_ = server_.Bind();
  thread_ = std::thread([this] { server_.Serve(); });
  server_.WaitUntilServing();
}

bool RunningServer::Stop() {
  // A second Stop, such as the destructor's after log(), finds the thread already joined. It
  // answers from the abandoned calls saved the first time.
  if (!thread_.joinable()) return abandoned_.empty();
  abandoned_ = server_.Stop();
  thread_.join();
  return abandoned_.empty();
}

LockedDatabase::LockedDatabase(const DemoFolder& demo)
    : path_((demo.path() / "locked.db").string()) {
  std::filesystem::copy_file(demo.database(), path_,
                             std::filesystem::copy_options::overwrite_existing);
  sqlite3_open(path_.c_str(), &db_);
  // While this connection holds BEGIN EXCLUSIVE, other connections are kept out of the file until
  // Release rolls the transaction back.
  sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
}

LockedDatabase::~LockedDatabase() {
  Release();
  sqlite3_close(db_);
}

void LockedDatabase::Release() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

std::string LockedDatabase::ConnectString() const { return SqliteConnectString(path_); }

std::string LockedDatabase::PropertyString(int user) const {
  return "ConnectString={" + ConnectString() + "};DBMS Name=SQLite;UserID=" + std::to_string(user) +
         ";Language=ENG";
}

std::vector<std::string> CompanyDatabases(const DemoFolder& demo, int count) {
  // One database written, the others copied: a copy is not synced to disk as a write is.
  const std::filesystem::path first = demo.path() / "company0.db";
  sqlite3* db = nullptr;
  sqlite3_open(first.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE t_User(FUserID INTEGER, FName TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::vector<std::string> paths{first.string()};
  for (int i = 1; i < count; ++i) {
    const std::filesystem::path copy = demo.path() / ("company" + std::to_string(i) + ".db");
    std::filesystem::copy_file(first, copy, std::filesystem::copy_options::overwrite_existing);
    paths.push_back(copy.string());
  }
  return paths;
}

std::optional<double> MetricSample(const std::string& page, const std::string& family,
                                   const std::string& labels_containing) {
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(family)) continue;
    // The sample's value is the text after the line's last space, and everything before it is the
    // series name with its labels.
    const std::size_t end = line.rfind(' ');
    const std::string series = line.substr(0, end);
    const std::string rest = series.substr(family.size());
    // Example: family "kalvune_calls" against the line "kalvune_calls_in_flight{...} 2" leaves
    // rest "_in_flight{...}", so that line is skipped.
    if (!rest.empty() && rest.front() != '{') continue;  // another family that begins alike
    if (rest.find(labels_containing) == std::string::npos) continue;
    return std::stod(line.substr(end + 1));
  }
  return std::nullopt;
}

const DatabaseLoad* LoadOf(const ServerStatistics& statistics, const std::string& database) {
  for (const DatabaseLoad& load : statistics.databases) {
    // A substring of the masked database name is enough, so a file name such as "locked.db" finds
    // its load.
    if (load.database.find(database) != std::string::npos) return &load;
  }
  return nullptr;
}

}  // namespace kalvune::host::testing
