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
  settings.threads = 4;
  return settings;
}

RunningServer::RunningServer(ServerSettings settings)
    : catalog_({&KalvuneTypeLibrary(), &HostTestTypeLibrary()}),
      log_sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)),
      server_(std::move(settings), catalog_, std::make_shared<spdlog::logger>("test", log_sink_)) {
  port_ = server_.Bind();
  thread_ = std::thread([this] { server_.Serve(); });
  server_.WaitUntilServing();
}

bool RunningServer::Stop() {
  if (!thread_.joinable()) return true;
  const bool finished = server_.Stop();
  thread_.join();
  return finished;
}

LockedDatabase::LockedDatabase(const DemoFolder& demo)
    : path_((demo.path() / "locked.db").string()) {
  std::filesystem::copy_file(demo.database(), path_,
                             std::filesystem::copy_options::overwrite_existing);
  sqlite3_open(path_.c_str(), &db_);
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

std::optional<double> MetricSample(const std::string& page, const std::string& family,
                                   const std::string& labels_containing) {
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(family)) continue;
    const std::size_t end = line.rfind(' ');
    const std::string series = line.substr(0, end);
    const std::string rest = series.substr(family.size());
    if (!rest.empty() && rest.front() != '{') continue;  // another family that begins alike
    if (rest.find(labels_containing) == std::string::npos) continue;
    return std::stod(line.substr(end + 1));
  }
  return std::nullopt;
}

}  // namespace kalvune::host::testing
