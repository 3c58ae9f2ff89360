/*
 * Builds one text line from a RequestRecord and hands it to the shared spdlog logger at info
 * level. Format is static, so the line can be built and checked without a logger.
 */
#include "host/request_log.h"

#include <fmt/format.h>

namespace kalvune::host {

RequestLog::RequestLog(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

void RequestLog::Write(const RequestRecord& record) const { logger_->info(Format(record)); }

std::string RequestLog::Format(const RequestRecord& record) {
  const double milliseconds = std::chrono::duration<double, std::milli>(record.duration).count();
  std::string outcome = "ok";
  if (record.error) {
    // The error is checked first, so when both an error and a handled failure are set, only the
    // error is written.
    outcome = fmt::format("error {} ({})", record.error->number(), ToUtf8(record.error->source()));
  } else if (record.handled) {
    outcome =
        fmt::format("handled {} ({})", record.handled->number(), ToUtf8(record.handled->source()));
  }
  // Example: "POST /api/A/B 200 ok 12.3 ms", with the steady-clock duration rounded to one decimal
  // of milliseconds.
  std::string line = fmt::format("{} {} {} {} {:.1f} ms", record.method, record.path, record.status,
                                 outcome, milliseconds);
  if (!record.database.empty()) line += fmt::format(" db=\"{}\"", record.database);
  if (!record.tenant.empty()) line += fmt::format(" tenant={}", record.tenant);
  return line;
}

}  // namespace kalvune::host
