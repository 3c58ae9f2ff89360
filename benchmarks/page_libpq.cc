// page_libpq: the warm GetUserZBHTML page of one user, written by hand on libpq, as a reference
// for the host on PostgreSQL. Each page is one REPEATABLE READ READ ONLY transaction holding the
// statements the host sends for it: the user's indicator groups, then for each group its formula
// and the value of every indicator the formula names (ZB("...")). Every statement is prepared
// once per connection and waits for its answer before the next is sent (no pipeline), and every
// row is read into the page's results.
//
//   page_libpq CONNECT_STRING [--threads T] [--seconds S] [--user U]
//
// CONNECT_STRING is libpq's ("host=127.0.0.1 port=5432 dbname=... user=... password=...").
// T threads (default 2), each on a connection of its own, serve pages for S seconds (default 5)
// for user U (default 6, the twenty-group user of benchmarks/data/twenty_groups.sql). Prints one
// line: "pages/s=R p50_ms=M p99_ms=N groups=G" (G the groups of one page).
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kGroups =
    "Select FRptGroupID,FRptGroupName,Fdescription,FRptStyle,FFormular from t_qy_RptGroup "
    " where (FRptStyle=4 or FRptStyle=5) and (FRptGroupID in "
    " (Select FRptGroupID from t_qy_UserRptGroup  where FUserID=$1))";
constexpr const char* kFormula =
    "Select FFormular from t_qy_RptGroup where FRptStyle=4 and FRptGroupID=$1";
constexpr const char* kIndicator = "Select FZBValue from t_qy_ZB where FZBName=$1";

// What a page holds for one group: the group's columns and the values its formula refers to.
struct GroupResult {
  std::string id, name, description, style;
  std::vector<double> values;
};

struct Settings {
  std::string connect_string;
  int threads = 2;
  double seconds = 5;
  std::string user = "6";
};

// The names a formula refers to: the text inside each ZB("...").
std::vector<std::string> IndicatorNames(const std::string& formula) {
  std::vector<std::string> names;
  const std::string open = "ZB(\"";
  for (std::size_t at = formula.find(open); at != std::string::npos; at = formula.find(open, at)) {
    at += open.size();
    const std::size_t close = formula.find("\")", at);
    if (close == std::string::npos) break;
    names.push_back(formula.substr(at, close - at));
    at = close;
  }
  return names;
}

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// One connection with the page's statements prepared.
class PageConnection {
 public:
  explicit PageConnection(const std::string& connect_string)
      : connection_(PQconnectdb(connect_string.c_str()), &PQfinish) {
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
      throw std::runtime_error(std::string("cannot connect: ") + Error());
    }
    Prepare("groups", kGroups);
    Prepare("formula", kFormula);
    Prepare("indicator", kIndicator);
  }

  std::vector<GroupResult> Page(const std::string& user) {
    std::vector<GroupResult> page;
    Run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const Result groups = Execute("groups", user);
    for (int row = 0; row < PQntuples(groups.get()); ++row) {
      GroupResult& group = page.emplace_back();
      group.id = PQgetvalue(groups.get(), row, 0);
      group.name = PQgetvalue(groups.get(), row, 1);
      group.description = PQgetvalue(groups.get(), row, 2);
      group.style = PQgetvalue(groups.get(), row, 3);
      const Result formula = Execute("formula", group.id);
      if (PQntuples(formula.get()) == 0) continue;
      for (const std::string& name : IndicatorNames(PQgetvalue(formula.get(), 0, 0))) {
        const Result value = Execute("indicator", name);
        for (int v = 0; v < PQntuples(value.get()); ++v) {
          group.values.push_back(std::strtod(PQgetvalue(value.get(), v, 0), nullptr));
        }
      }
    }
    Run("COMMIT");
    return page;
  }

 private:
  const char* Error() const { return PQerrorMessage(connection_.get()); }

  Result Check(PGresult* raw, ExecStatusType expected, const char* what) const {
    Result result(raw, &PQclear);
    if (PQresultStatus(result.get()) != expected) {
      throw std::runtime_error(std::string(what) + ": " + Error());
    }
    return result;
  }

  void Prepare(const char* name, const char* sql) {
    Check(PQprepare(connection_.get(), name, sql, 1, nullptr), PGRES_COMMAND_OK, name);
  }

  void Run(const char* sql) { Check(PQexec(connection_.get(), sql), PGRES_COMMAND_OK, sql); }

  Result Execute(const char* name, const std::string& parameter) {
    const char* values[] = {parameter.c_str()};
    return Check(PQexecPrepared(connection_.get(), name, 1, values, nullptr, nullptr, 0),
                 PGRES_TUPLES_OK, name);
  }

  std::unique_ptr<PGconn, decltype(&PQfinish)> connection_;
};

// What one thread measured: the time of each page, the groups of its last page, or its failure.
struct ThreadResult {
  std::vector<double> page_ms;
  std::size_t groups = 0;
  std::string error;
};

void ServePages(const Settings& settings, Clock::time_point until, ThreadResult& out) {
  try {
    PageConnection connection(settings.connect_string);
    while (Clock::now() < until) {
      const Clock::time_point start = Clock::now();
      const std::vector<GroupResult> page = connection.Page(settings.user);
      out.page_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      out.groups = page.size();
    }
  } catch (const std::exception& e) {
    out.error = e.what();
  }
}

[[noreturn]] void Usage() {
  std::cerr << "usage: page_libpq CONNECT_STRING [--threads T] [--seconds S] [--user U]\n";
  std::exit(2);
}

Settings ParseArguments(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) Usage();
  Settings settings;
  settings.connect_string = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--threads") == 0) {
      settings.threads = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--seconds") == 0) {
      settings.seconds = std::max(0.1, std::atof(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--user") == 0) {
      settings.user = argv[i + 1];
    } else {
      Usage();
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseArguments(argc, argv);
  std::vector<ThreadResult> results(settings.threads);
  const Clock::time_point start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(settings.seconds));
  {
    std::vector<std::jthread> threads;
    for (ThreadResult& result : results) {
      threads.emplace_back([&settings, until, &result] { ServePages(settings, until, result); });
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const ThreadResult& result : results) {
    if (!result.error.empty()) {
      std::cerr << "page_libpq: " << result.error << "\n";
      return 1;
    }
    all.insert(all.end(), result.page_ms.begin(), result.page_ms.end());
  }
  if (all.empty()) {
    std::cerr << "page_libpq: no page was served\n";
    return 1;
  }
  std::sort(all.begin(), all.end());
  std::cout << "pages/s=" << static_cast<long>(all.size() / elapsed)
            << " p50_ms=" << all[all.size() / 2] << " p99_ms=" << all[all.size() * 99 / 100]
            << " groups=" << results.front().groups << '\n';
  return 0;
}
