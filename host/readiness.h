// Whether the host can serve calls now: the check behind GET /readyz.
//
// The host is ready when it can open each database that calls may name (the demo database and
// every database on the allow-list) within a short deadline. A load balancer asks often, so a
// check is cheap: a database opens through the session pool, which hands out an idle session
// after a liveness probe instead of a new login; and a database whose earlier open still hangs
// is reported at once rather than asked again, so slow databases do not pile up threads.
//
// The reason given for a database that failed names it by its connect string with every secret
// value masked, and the provider's description masked the same way, since it may quote what it
// was given.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::host {

struct DatabaseReadiness {
  std::string database;  // the connect string, secrets masked
  bool ready = false;
  std::string reason;  // empty when ready; masked
};

struct ReadinessReport {
  bool ready = false;
  std::vector<DatabaseReadiness> databases;

  // {"ready":bool,"databases":[{"database":...,"ready":bool,"reason":...}, ...]}
  nlohmann::json ToJson() const;
  // 200 when ready, 503 otherwise.
  int HttpStatus() const { return ready ? 200 : 503; }
};

class ReadinessCheck {
 public:
  // Opens and closes the database of `connect_string`; raises AutomationError when it cannot.
  using Opener = std::function<void(const Text& connect_string)>;

  // The opener that the host uses: an ADO connection, opened and closed.
  static void OpenWithAdo(const Text& connect_string);

  ReadinessCheck(std::vector<Text> connect_strings, std::chrono::milliseconds deadline,
                 Opener opener = OpenWithAdo);
  ~ReadinessCheck();
  ReadinessCheck(const ReadinessCheck&) = delete;
  ReadinessCheck& operator=(const ReadinessCheck&) = delete;

  // Opens every database at once, each on a thread of its own, and waits at most the deadline.
  // Safe to call from several threads.
  ReadinessReport Check();

 private:
  struct Attempt;
  std::shared_ptr<Attempt> Start(const Text& connect_string);

  std::vector<Text> connect_strings_;
  std::chrono::milliseconds deadline_;
  Opener opener_;
  std::mutex mutex_;
  // The open of a database that has not finished yet, by connect string.
  std::unordered_map<Text, std::shared_ptr<Attempt>> pending_;
};

}  // namespace kalvune::host
