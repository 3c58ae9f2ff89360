// The statements a PostgreSQL server receives for one warm page, counted from the server's own
// log: the GetUserZBHTML page of the twenty-group user (user 6 of
// benchmarks/data/twenty_groups.sql) as the host runs it (in an object context and a snapshot
// scope) and without a scope, through the native provider and through psqlODBC (Provider=MSDASQL),
// on a throw-away server that logs every statement it runs (log_statement = all).
//
//   page_statements [--list]
//
// Prints a table of the statements of one warm page (the pages before it connected, loaded the
// caches and prepared), by kind; --list prints the statements themselves.
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ado/snapshot_scope.h"
#include "platform/complus/object_context.h"
#include "platform/complus/shared_property_store.h"
#include "shell/user_zb_info.h"
#include "suite/formula_calculator.h"
#include "suite/report_rights.h"
#include "suite/resource_loader.h"
#include "tests/support/postgres_server.h"

namespace kalvune {
namespace {

constexpr std::int32_t kUser = 6;

std::string TwentyGroupsSql() {
  std::ifstream file(std::string(KALVUNE_SOURCE_DIR) + "/benchmarks/data/twenty_groups.sql");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void RunPage(const Text& dsn, bool scoped) {
  complus::ScopedObjectContext context;
  std::optional<ado::SnapshotScope> scope;
  if (scoped) scope.emplace();
  New<CUserZBInfo>()->GetUserZBHTML(dsn, kUser);
}

// The kind of a logged statement ("statement: BEGIN ..." or "execute k3: Select ..."): the
// page's own, or what the provider or driver sends around it.
std::string KindOf(const std::string& logged) {
  const std::size_t colon = logged.find(": ");
  std::string word;
  for (std::size_t i = colon + 2; i < logged.size() && std::isalpha(logged[i]); ++i) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(logged[i])));
  }
  if (word == "BEGIN" || word == "COMMIT" || word == "ROLLBACK" || word == "END") {
    return "transaction";
  }
  if (word == "SAVEPOINT" || word == "RELEASE") return "savepoint";
  if (word == "SET" || word == "SHOW") return "setting";
  return "page";
}

}  // namespace
}  // namespace kalvune

int main(int argc, char** argv) {
  using namespace kalvune;
  const bool list = argc > 1 && std::strcmp(argv[1], "--list") == 0;
  complus::RegisterSharedPropertyStore();
  suite::RegisterFormulaCalculator();
  suite::RegisterReportRights();
  suite::RegisterResourceLoader();
  try {
    kalvune::testing::PostgresServer server(kalvune::testing::PostgresServer::Options{
        .load_schema = true, .load_demo_data = true, .log_statements = true});
    server.RunSql(TwentyGroupsSql());
    std::cout << "| Path | Scope | Statements | the page's own | transaction | savepoint | "
                 "setting |\n|---|---|---:|---:|---:|---:|---:|\n";
    for (const bool over_odbc : {false, true}) {
      const Text dsn = u"ConnectString={" + (over_odbc ? Text(u"Provider=MSDASQL;") : Text()) +
                       server.OdbcConnectString() +
                       u"};DBMS Name=PostgreSQL;Language=CHS;UserName=Li Wei;UserID=6";
      for (const bool scoped : {true, false}) {
        RunPage(dsn, scoped);
        RunPage(dsn, scoped);
        const std::size_t mark = server.LogSize();
        RunPage(dsn, scoped);
        const std::vector<std::string> logged = server.LoggedStatements(mark);
        std::map<std::string, int> kinds;
        for (const std::string& statement : logged) ++kinds[KindOf(statement)];
        std::cout << "| " << (over_odbc ? "ODBC (psqlODBC)" : "native (libpq)") << " | "
                  << (scoped ? "snapshot scope" : "none") << " | " << logged.size() << " | "
                  << kinds["page"] << " | " << kinds["transaction"] << " | " << kinds["savepoint"]
                  << " | " << kinds["setting"] << " |\n";
        if (list) {
          for (const std::string& statement : logged) std::cout << "    " << statement << "\n";
        }
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "page_statements: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
