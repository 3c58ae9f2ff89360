#include "platform/ado/postgres_provider.h"

#include <chrono>
#include <climits>
#include <string>

#include "platform/ado/postgres_connection.h"
#include "platform/ado/postgres_error.h"
#include "platform/ado/postgres_session.h"
#include "platform/ado/postgres_settings.h"
#include "platform/ado/statement_ceiling.h"

namespace kalvune::ado {

namespace {

// The value of a keyword as libpq takes it: the last one given.
std::string LastValue(const std::vector<std::pair<std::string, std::string>>& keywords,
                      const std::string& keyword) {
  std::string value;
  for (const auto& [name, given] : keywords) {
    if (name == keyword) value = given;
  }
  return value;
}

class PostgresProvider : public Provider {
 public:
  const Text& name() const override {
    static const Text kName = kPostgresProviderName;
    return kName;
  }

  std::unique_ptr<Session> Connect(TextView connect_string, TextView user,
                                   TextView password) override {
    PostgresSettings settings = ReadPostgresSettings(connect_string, user, password);
    const auto deadline = std::chrono::steady_clock::now() + settings.connect_timeout;
    const std::chrono::milliseconds timeout(
        std::min<std::int64_t>(StatementCeiling().count(), INT_MAX));
    // Dates in the ISO form and doubles to the last digit, as psqlODBC sets them after it
    // connects, and the statement ceiling: set with the login, at no cost of a statement. Options
    // of the connect string's own come first, so that these win.
    const std::string options = LastValue(settings.keywords, "options") +
                                " -c DateStyle=ISO -c extra_float_digits=2 -c statement_timeout=" +
                                std::to_string(timeout.count());
    settings.keywords.emplace_back("options", options);
    settings.keywords.emplace_back("client_encoding", "UTF8");
    std::unique_ptr<PostgresConnection> connection = PostgresConnection::Open(
        settings.keywords, deadline, LastValue(settings.keywords, "password"));
    if (!settings.connect_settings.empty()) RunConnectSettings(*connection, settings, deadline);
    return std::make_unique<PostgresSession>(std::move(connection), settings.types, timeout);
  }

 private:
  // ConnSettings: SQL that psqlODBC runs once after it connects.
  static void RunConnectSettings(PostgresConnection& connection, const PostgresSettings& settings,
                                 Deadline deadline) {
    std::vector<PostgresResult> results;
    if (!PQsendQuery(connection.get(), settings.connect_settings.c_str()) ||
        connection.Collect(deadline, results) != PostgresConnection::Outcome::kDone) {
      RaiseProviderError(kPostgresProviderName,
                         connection.Masked(FromUtf8(PQerrorMessage(connection.get()))));
    }
    for (const PostgresResult& result : results) {
      const ExecStatusType status = PQresultStatus(result.get());
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        RaiseProviderError(kPostgresProviderName,
                           connection.Masked(FailureDescription(result.get(), connection.get(),
                                                                PostgresStage::kExecuting)));
      }
    }
  }
};

}  // namespace

std::shared_ptr<Provider> MakePostgresProvider() { return std::make_shared<PostgresProvider>(); }

}  // namespace kalvune::ado
