// A host running in the test process, for the tests of its HTTP routes: a free loopback port,
// the component and the test library served, its log kept in memory; and what those tests share.
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/api_server.h"
#include "host/host_test_support.h"
#include "host/test_http_client.h"

struct sqlite3;

namespace kalvune::host::testing {

// The settings of a test host: a free loopback port, four workers, the demo database.
ServerSettings TestSettings(const DemoFolder& demo, std::string token = "",
                            std::vector<Text> allowed = {});

class RunningServer {
 public:
  explicit RunningServer(ServerSettings settings);
  RunningServer(const DemoFolder& demo, std::string token = "", std::vector<Text> allowed = {})
      : RunningServer(TestSettings(demo, std::move(token), std::move(allowed))) {}
  ~RunningServer() { Stop(); }

  // Lines are logged once an answer has gone out; when the server has stopped, every line is in.
  // Answers whether every call in flight finished.
  bool Stop();
  // The calls that the server gave up when it stopped.
  const std::vector<std::string>& abandoned() const { return abandoned_; }

  int port() const { return port_; }
  ApiServer& server() { return server_; }
  std::optional<HttpAnswer> Get(const std::string& path, const Headers& headers = {}) const {
    return Fetch(port_, "GET", path, {}, headers);
  }
  std::optional<HttpAnswer> Post(const std::string& path, const std::string& body,
                                 const Headers& headers = {}) const {
    return Fetch(port_, "POST", path, body, headers);
  }
  std::string log() {
    Stop();
    return log_.str();
  }

 private:
  TypeCatalog catalog_;
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
  ApiServer server_;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> abandoned_;
};

// A copy of the demo database that another connection holds under BEGIN EXCLUSIVE.
class LockedDatabase {
 public:
  explicit LockedDatabase(const DemoFolder& demo);
  ~LockedDatabase();
  LockedDatabase(const LockedDatabase&) = delete;
  LockedDatabase& operator=(const LockedDatabase&) = delete;

  void Release();
  std::string ConnectString() const;
  std::string PropertyString(int user) const;

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// `count` small SQLite databases in the demo folder (company0.db, company1.db, ...), as a host
// of many companies has, one each; answers their paths.
std::vector<std::string> CompanyDatabases(const DemoFolder& demo, int count);

// The value of the sample of `family` on a metrics page whose labels hold `labels_containing`
// (the first such sample; "" takes a sample without labels too); nothing when there is none.
std::optional<double> MetricSample(const std::string& page, const std::string& family,
                                   const std::string& labels_containing = "");

// The load of the first database whose (masked) name holds `database`; none when it has no calls.
const DatabaseLoad* LoadOf(const ServerStatistics& statistics, const std::string& database);

// Waits, for 10 s at most, until `condition` holds.
template <class Condition>
bool Eventually(Condition condition) {
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    if (condition()) return true;
  }
  return condition();
}

}  // namespace kalvune::host::testing
