#include "host/command_line.h"

#include <pthread.h>
#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <thread>

#include "host/api_server.h"
#include "host/argument_converter.h"
#include "host/call_runner.h"
#include "host/demo_database.h"
#include "host/host_environment.h"
#include "host/host_errors.h"
#include "host/json_envelope.h"
#include "host/serve_secrets.h"
#include "platform/ado/session_pool.h"
#include "platform/ado/statement_ceiling.h"
#include "platform/com/module_library.h"

namespace kalvune::host {
namespace {

struct CallOptions {
  bool json = false;
  std::vector<std::string> words;  // PROGID METHOD ARG...
};

std::string DefaultDemoDatabase() {
  namespace fs = std::filesystem;
  fs::path base;
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home) {
    base = data_home;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    base = fs::temp_directory_path();
  }
  return (base / "kalvune" / "kalvune-demo.db").string();
}

std::string Dump(const nlohmann::json& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A result as the command line prints it without --json: text as it stands, other values as the
// automation runtime writes them, objects as JSON.
std::string PlainText(const Variant& value, const TypeCatalog& catalog) {
  switch (value.type()) {
    case VarType::kText:
      return ToUtf8(*value.get_if<Text>());
    case VarType::kNull:
      return "Null";
    case VarType::kObject:
    case VarType::kByteArray:
      return Dump(ValueToJson(value, catalog), 2);
    default:
      return ToUtf8(ToText(value));
  }
}

int Fail(const AutomationError& error, bool json, int status, std::ostream& out,
         std::ostream& err) {
  if (json) out << Dump(ErrorEnvelope(error)) << '\n';
  err << "kalvune: " << error.what() << '\n';
  return status;
}

int RunCall(const CallOptions& options, std::ostream& out, std::ostream& err) {
  if (options.words.size() < 2) {
    err << "kalvune call: PROGID and METHOD are required (see kalvune call --help)\n";
    return kExitUsage;
  }
  PrepareHostProcess();
  const TypeCatalog catalog(ServedTypeLibraries());
  MethodSignature method;
  try {
    method = catalog.FindMethod(FromUtf8(options.words[0]), FromUtf8(options.words[1]));
  } catch (const AutomationError& error) {
    return Fail(error, options.json, kExitUsage, out, err);
  }
  std::vector<Variant> args;
  try {
    args = ConvertTextArguments(
        method, std::vector<std::string>(options.words.begin() + 2, options.words.end()));
  } catch (const AutomationError& error) {
    const bool usage = error.number() == error::kWrongArgumentCount;
    return Fail(error, options.json, usage ? kExitUsage : kExitFailure, out, err);
  }
  try {
    const CallOutcome outcome = host::RunCall(method, std::move(args));
    out << (options.json ? Dump(SuccessEnvelope(outcome, catalog))
                         : PlainText(outcome.value, catalog))
        << '\n';
  } catch (const AutomationError& error) {
    return Fail(error, options.json, kExitFailure, out, err);
  }
  return kExitSuccess;
}

// Sets the process's statement ceiling and session pool as `settings` say. A call may hold two
// sessions of its database (a cursor still reading while the next statement runs), hence the
// defaults: two sessions of one database per worker, and room for two such databases in all.
void ApplyDataPathSettings(const ServerSettings& settings) {
  ado::SetStatementCeiling(settings.statement_timeout);
  ado::PoolLimits limits;
  limits.per_database =
      settings.pool_per_database > 0 ? settings.pool_per_database : 2 * settings.threads;
  limits.total = settings.pool_total > 0 ? settings.pool_total : 4 * settings.threads;
  ado::SessionPool::Instance().set_limits(limits);
  ado::SessionPool::Instance().set_idle_timeout(settings.pool_idle_timeout);
}

// Serves until SIGINT or SIGTERM. The signals are blocked before any thread of the server
// starts, so that only the waiting thread below receives them.
int RunServe(ServerSettings settings, std::ostream& out, std::ostream& err) {
  PrepareHostProcess();
  ApplyDataPathSettings(settings);
  const TypeCatalog catalog(ServedTypeLibraries());
  auto logger = std::make_shared<spdlog::logger>("kalvune",
                                                 std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->flush_on(spdlog::level::info);
  // Blocked before the server starts its threads, which inherit the mask; the caller's mask
  // comes back when serving ends.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  struct MaskRestorer {
    sigset_t saved;
    ~MaskRestorer() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
  } restorer{};
  pthread_sigmask(SIG_BLOCK, &signals, &restorer.saved);
  try {
    const std::string demo_database = settings.demo_database;
    const bool with_token = !settings.token.empty();
    ApiServer server(std::move(settings), catalog, logger);
    server.Bind();
    EnsureDemoDatabase(demo_database);

    std::atomic<bool> finished{false};
    bool calls_finished = true;
    std::thread waiter([&] {
      int received = 0;
      sigwait(&signals, &received);
      // A signal that comes before the server accepts requests stops it as soon as it does.
      while (!finished && !server.serving()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!finished) logger->info("Stopping: finishing the calls in flight");
      calls_finished = server.Stop();
    });

    out << "Kalvune is serving on " << server.PageUrl() << "\n"
        << "Open that address in a browser"
        << (with_token ? " (the page asks for the access token)" : "")
        << "; press Ctrl+C to stop.\n"
        << std::flush;
    server.Serve();
    finished = true;
    // When serving ended on its own, wake the waiting thread.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    if (!calls_finished) {
      // A call still holds a worker (a database that does not answer): its thread cannot be
      // joined, so the process ends here, its answer given up.
      logger->warn("Stopped with a call still running after the shutdown timeout");
      logger->flush();
      std::_Exit(kExitSuccess);
    }
  } catch (const AutomationError& error) {
    err << "kalvune serve: " << error.what() << '\n';
    return error.number() == kPermissionDenied ? kExitUsage : kExitFailure;
  }
  return kExitSuccess;
}

std::chrono::milliseconds Seconds(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

// Runs `action`, turning an automation error into exit status 1.
template <class Action>
int Guarded(const char* command, std::ostream& err, Action action) {
  try {
    action();
    return kExitSuccess;
  } catch (const AutomationError& error) {
    err << "kalvune " << command << ": " << error.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{"Kalvune host: calls the Kalvune component from the command line and over HTTP",
               "kalvune"};
  app.require_subcommand(1);

  CallOptions call_options;
  CLI::App* call = app.add_subcommand(
      "call", "Create an object by ProgID, call one method and print its result");
  call->footer(
      "Arguments: PROGID METHOD [ARG ...]\n"
      "Each ARG is converted to the type the type library declares for it. An ARG that begins "
      "with \"-\" (such as -5) is an argument; write -- before arguments that would read as "
      "--json or --help.\nExit status: 0 success, 1 the call raised an error (described on "
      "standard error), 2 usage error.");
  call->add_flag("--json", call_options.json, "Print the JSON envelope instead of the value");
  call->allow_extras();

  ServerSettings settings;
  settings.demo_database = DefaultDemoDatabase();
  settings.threads = static_cast<int>(std::max(4u, 2 * std::thread::hardware_concurrency()));
  SecretOptions secrets;
  double head_timeout = 10, body_timeout = 10, idle_timeout = 30, shutdown_timeout = 10;
  double statement_timeout = 30, pool_idle_timeout = 60;
  CLI::App* serve = app.add_subcommand("serve", "Run the HTTP JSON API and the dashboard page");
  serve->footer(
      "The token and the allowed connect strings can stay out of the process list: "
      "KALVUNE_TOKEN holds the token, KALVUNE_ALLOW connect strings one a line. "
      "SIGTERM or SIGINT stops the host after the calls in flight (up to --shutdown-timeout). "
      "See docs/host.md.");
  serve->add_option("--bind", settings.bind_address, "Address to listen on")->capture_default_str();
  serve->add_option("--port", settings.port, "Port to listen on (0: any free port)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  serve->add_option("--token", secrets.token,
                    "Access token (16 characters or more) that every API call must send as "
                    "\"Authorization: Bearer TOKEN\"; needed to listen outside the loopback "
                    "range. Prefer --token-file or KALVUNE_TOKEN");
  serve->add_option("--token-file", secrets.token_file,
                    "File whose first line is the access token");
  serve->add_option("--allow", secrets.allow,
                    "A ConnectString that calls may open, besides the demo database "
                    "(repeatable)");
  serve->add_option("--allow-file", secrets.allow_files,
                    "File of ConnectStrings that calls may open, one a line (repeatable)");
  serve->add_option("--public-host", settings.public_hosts,
                    "A name under which clients reach the host, besides the loopback names "
                    "(repeatable; the Host header of every request must be one of them)");
  serve->add_option("--cors-origin", settings.cors_origins,
                    "An origin (https://books.example.com) whose pages may call the API "
                    "(repeatable)");
  serve->add_option("--db", settings.demo_database, "The demo database (written when missing)")
      ->capture_default_str();
  serve->add_option("--threads", settings.threads, "Workers that run calls")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  serve
      ->add_option("--database-workers", settings.workers_per_database,
                   "Workers that the calls for one database may hold (default: half the workers)")
      ->check(CLI::Range(1, 256));
  serve
      ->add_option("--queue", settings.queue_per_database,
                   "Calls for one database that may wait for a worker; more get 503")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));
  serve->add_option("--io-threads", settings.io_threads, "Threads that run the connections")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  serve->add_option("--max-connections", settings.max_connections, "Connections open at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  serve->add_option("--head-timeout", head_timeout, "Seconds a client may take to send a head")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 3600.0));
  serve
      ->add_option("--body-timeout", body_timeout,
                   "Seconds a client may take to send a body or to take an answer")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 3600.0));
  serve
      ->add_option("--idle-timeout", idle_timeout,
                   "Seconds a kept-alive connection may stay idle between requests")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 3600.0));
  serve
      ->add_option("--shutdown-timeout", shutdown_timeout,
                   "Seconds the calls in flight may take to finish once stopped")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 3600.0));
  serve
      ->add_option("--statement-timeout", statement_timeout,
                   "Seconds a statement may run (or wait for a lock) when its command sets no "
                   "timeout; the call then fails with an error that says so")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 86400.0));
  serve
      ->add_option("--pool-per-database", settings.pool_per_database,
                   "Pooled database sessions of one database, held or idle (default: twice the "
                   "workers); an open beyond waits for one to come back")
      ->check(CLI::Range(1, 100000));
  serve
      ->add_option("--pool-total", settings.pool_total,
                   "Pooled database sessions in all (default: four times the workers)")
      ->check(CLI::Range(1, 100000));
  serve
      ->add_option("--pool-idle-timeout", pool_idle_timeout,
                   "Seconds a pooled session may wait idle before it is closed")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 86400.0));

  std::string demo_path;
  CLI::App* demo_db = app.add_subcommand("demo-db", "Write the demo database (SQLite)");
  demo_db->add_option("PATH", demo_path, "The database file to write")->required();

  std::string module_path;
  CLI::App* register_module =
      app.add_subcommand("register", "Record a module's classes in the registry file");
  register_module->add_option("MODULE", module_path, "The module (shared library)")->required();
  CLI::App* unregister_module =
      app.add_subcommand("unregister", "Remove a module's classes from the registry file");
  unregister_module->add_option("MODULE", module_path, "The module (shared library)")->required();

  // Words after "--" that follows `call` are arguments whatever they look like.
  std::vector<std::string> parsed = args;
  std::vector<std::string> verbatim;
  if (!parsed.empty() && parsed[0] == "call") {
    const auto separator = std::find(parsed.begin(), parsed.end(), "--");
    if (separator != parsed.end()) {
      verbatim.assign(separator + 1, parsed.end());
      parsed.erase(separator, parsed.end());
    }
  }
  std::reverse(parsed.begin(), parsed.end());  // CLI11 takes the words last first
  try {
    app.parse(parsed);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, out, err);
    return status == static_cast<int>(CLI::ExitCodes::Success) ? kExitSuccess : kExitUsage;
  }

  if (call->parsed()) {
    call_options.words = call->remaining();
    call_options.words.insert(call_options.words.end(), verbatim.begin(), verbatim.end());
    return RunCall(call_options, out, err);
  }
  if (serve->parsed()) {
    settings.head_timeout = Seconds(head_timeout);
    settings.body_timeout = Seconds(body_timeout);
    settings.idle_timeout = Seconds(idle_timeout);
    settings.shutdown_timeout = Seconds(shutdown_timeout);
    settings.statement_timeout = Seconds(statement_timeout);
    settings.pool_idle_timeout = Seconds(pool_idle_timeout);
    try {
      ApplySecrets(
          secrets, [](const char* name) { return std::getenv(name); }, settings);
    } catch (const AutomationError& error) {
      err << "kalvune serve: " << error.what() << '\n';
      return kExitUsage;
    }
    return RunServe(std::move(settings), out, err);
  }
  if (demo_db->parsed()) {
    return Guarded("demo-db", err, [&] {
      WriteDemoDatabase(demo_path);
      out << "Wrote the demo database to " << demo_path << '\n';
    });
  }
  if (register_module->parsed()) {
    return Guarded("register", err, [&] {
      com::RegisterModule(module_path);
      out << "Registered " << module_path << '\n';
    });
  }
  return Guarded("unregister", err, [&] {
    com::UnregisterModule(module_path);
    out << "Unregistered " << module_path << '\n';
  });
}

}  // namespace kalvune::host
