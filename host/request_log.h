// One log line per request of the HTTP host: method, path, HTTP status, outcome, duration, the
// database that the call named (a data source by its name, "DSN=acme") and the tenant whose
// token it carried: the audit line of each call. The outcome is "ok", "error N (SOURCE)" for a call
// or request that failed, or "handled N (SOURCE)" for a call whose method handled a failure itself
// and answered anyway. A request refused before it was routed (a head too large, a body over the
// limit, a client too slow) has its own line with the status it was answered. A password or other
// secret of the property string never reaches the log: the database is written with its secret
// values masked (platform/automation/secret_mask.h), and an error is written by number and source
// only, since a provider's description may quote what it was given.
#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/automation/error.h"

namespace kalvune::host {

struct RequestRecord {
  std::string method;                    // "POST"
  std::string path;                      // "/api/Kalvune.CUserZBInfo/GetUserZB"
  int status = 0;                        // HTTP status
  std::optional<AutomationError> error;  // the call's error, when it ended with one
  // The failure that the method handled itself, when it answered after one.
  std::optional<AutomationError> handled;
  // The database the call named, with its secret values masked; empty for none.
  std::string database;
  std::chrono::steady_clock::duration duration{};
  std::string tenant{};  // the tenant whose token the request carried; empty for none
};

class RequestLog {
 public:
  explicit RequestLog(std::shared_ptr<spdlog::logger> logger);

  void Write(const RequestRecord& record) const;

  // The line that Write logs.
  static std::string Format(const RequestRecord& record);

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace kalvune::host
