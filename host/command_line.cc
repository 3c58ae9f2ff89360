/*
 * Parses the host's command line and runs the one subcommand it names: call, serve, demo-db,
 * tenant add, register or unregister. RunCommandLine lets each Define function register a
 * subcommand whose options write into a struct or string that lives in RunCommandLine. It then
 * parses the words and dispatches to the matching Run function, which returns the process's exit
 * status. Each Run function turns an AutomationError into status 1, or into 2 for a mistake of
 * use. serve blocks the stop and reload signals before its threads start and waits for them on a
 * thread of its own.
 */
#include "host/command_line.h"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <algorithm>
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
#include "host/stderr_line_sink.h"
#include "host/tenants_file.h"
#include "platform/com/module_library.h"

namespace kalvune::host {
namespace {

// Options of `call`; `words` is filled after parsing from the words CLI11 left unmatched, followed
// by any words given after "--".
struct CallOptions {
  bool json = false;
  std::vector<std::string> words;  // PROGID METHOD ARG...
};

// What `serve` parses: the settings the options write directly, and the secret sources that
// RunServe applies to a copy of those settings.
struct ServeOptions {
  ServerSettings settings;
  SecretOptions secrets;
};

// Options of `tenant add`; RunTenantAdd turns each --dsn name into a "DSN=NAME" connect string
// ahead of the --allow strings.
struct TenantAddOptions {
  std::string name;
  std::string tenants_file;
  std::vector<std::string> data_sources;     // --dsn
  std::vector<std::string> connect_strings;  // --allow
};

// Picks the first usable base, treating an empty variable as unset: with XDG_DATA_HOME unset and
// HOME=/home/u, the result is /home/u/.local/share/kalvune/kalvune-demo.db.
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

// A result as the command line prints it without --json: text as it stands, other values as the
// automation runtime writes them, objects as JSON.
std::string PlainText(const Variant& value, const TypeCatalog& catalog) {
  // Text is printed without quotes, Null as the word Null, objects and byte arrays as JSON
  // indented by 2, and any other type through the runtime's own text conversion.
  switch (value.type()) {
    case VarType::kText:
      return ToUtf8(*value.get_if<Text>());
    case VarType::kNull:
      return "Null";
    case VarType::kObject:
    case VarType::kByteArray:
      return JsonText(ValueToJson(value, catalog), 2);
    default:
      return ToUtf8(ToText(value));
  }
}

// The JSON error envelope goes to `out` only under --json, while the message always goes to `err`.
// The status passed in is returned unchanged, so the caller chooses between usage (2) and failure
// (1).
int Fail(const AutomationError& error, bool json, int status, std::ostream& out,
         std::ostream& err) {
  if (json) out << JsonText(ErrorEnvelope(error)) << '\n';
  err << "kalvune: " << error.what() << '\n';
  return status;
}

// An option in seconds that sets a duration of the settings.
CLI::Option* AddSeconds(CLI::App& command, const std::string& name,
                        std::chrono::milliseconds& setting, const std::string& help, double lowest,
                        double highest) {
  // Seconds become milliseconds by truncation, so 0.1 gives 100 ms and 1.5 gives 1500 ms. The
  // default shown in help is the setting's current value in seconds (30000 ms shows as 30). The
  // lambda keeps a reference to `setting`, so the settings must outlive parsing.
  return command
      .add_option_function<double>(
          name,
          [&setting](double seconds) {
            setting = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
          },
          help)
      ->default_str(fmt::format("{}", static_cast<double>(setting.count()) / 1000))
      ->check(CLI::Range(lowest, highest));
}

// kalvune call [--json] PROGID METHOD [ARG ...]

CLI::App* DefineCall(CLI::App& app, CallOptions& options) {
  CLI::App* call = app.add_subcommand(
      "call", "Create an object by ProgID, call one method and print its result");
  call->footer(
      "Arguments: PROGID METHOD [ARG ...]\n"
      "Each ARG is converted to the type the type library declares for it. An ARG that begins "
      "with \"-\" (such as -5) is an argument; write -- before arguments that would read as "
      "--json or --help.\nExit status: 0 success, 1 the call raised an error (described on "
      "standard error), 2 usage error.");
  call->add_flag("--json", options.json, "Print the JSON envelope instead of the value");
  // Without this, PROGID, METHOD and the arguments would be rejected as unknown. With it, they
  // stay in the subcommand's remaining words.
  call->allow_extras();
  return call;
}

// Exits 2 when PROGID or METHOD is missing, when the method is not found, or when the argument
// count is wrong. Exits 1 when an argument fails to convert or the call itself raises an error.
int RunCall(const CallOptions& options, std::ostream& out, std::ostream& err) {
  if (options.words.size() < 2) {
    err << "kalvune call: PROGID and METHOD are required (see kalvune call --help)\n";
    return kExitUsage;
  }
  // Runs only after the word count is checked, so a usage error returns without preparing the
  // process or loading any type library.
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
    // A wrong number of arguments is a mistake of use and exits 2; an argument of the right count
    // that fails to convert exits 1.
    const bool usage = error.number() == error::kWrongArgumentCount;
    return Fail(error, options.json, usage ? kExitUsage : kExitFailure, out, err);
  }
  try {
    const CallOutcome outcome = host::RunCall(method, std::move(args));
    // Without --json only the value is printed, through PlainText; with it, the whole success
    // envelope.
    out << (options.json ? SuccessEnvelope(outcome, catalog) : PlainText(outcome.value, catalog))
        << '\n';
  } catch (const AutomationError& error) {
    return Fail(error, options.json, kExitFailure, out, err);
  }
  return kExitSuccess;
}

// kalvune serve [OPTION ...]

CLI::App* DefineServe(CLI::App& app, ServeOptions& options) {
  ServerSettings& settings = options.settings;
  SecretOptions& secrets = options.secrets;
  // Set before --db is registered, so that capture_default_str shows the machine's path as the
  // default in help.
  settings.demo_database = DefaultDemoDatabase();
  CLI::App* serve = app.add_subcommand("serve", "Run the HTTP JSON API and the dashboard page");
  serve->footer(
      "The token and the allowed connect strings can stay out of the process list: "
      "KALVUNE_TOKEN holds the token, KALVUNE_ALLOW connect strings one a line. "
      "SIGHUP reads --tenants and --data-sources again. "
      "SIGTERM or SIGINT stops the host after the calls in flight (up to --shutdown-timeout); "
      "it exits 1 and names the calls it gave up when some did not finish. See docs/host.md.");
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
  serve->add_option("--tenants", settings.tenants_file,
                    "File of the tenants: each one's name, token digest and databases "
                    "(kalvune tenant add writes it; SIGHUP reads it again)");
  serve->add_option("--data-sources", settings.data_sources_file,
                    "File of the data sources that calls name as DSN=NAME, in odbc.ini's "
                    "format, with their credentials (SIGHUP reads it again)");
  serve->add_option("--public-host", settings.public_hosts,
                    "A name under which clients reach the host, besides the loopback names "
                    "(repeatable; the Host header of every request must be one of them)");
  serve->add_option("--cors-origin", settings.cors_origins,
                    "An origin (https://books.example.com) whose pages may call the API "
                    "(repeatable)");
  serve->add_option("--db", settings.demo_database, "The demo database (written when missing)")
      ->capture_default_str();
  // The defaults that depend on the machine, as they resolve here.
  const ServerSettings resolved = settings.Resolved();
  serve
      ->add_option("--threads", settings.workers,
                   fmt::format("Workers: calls that may run at once, each on a thread that sleeps "
                               "while its database answers, so they can be many (default: {} "
                               "here; twice the cores on a machine where that is more)",
                               resolved.workers))
      ->check(CLI::Range(1, 256));
  serve
      ->add_option("--database-workers", settings.workers_per_database,
                   fmt::format("Calls of one database that may run at once (default: its pooled "
                               "sessions, --pool-per-database, at most half the workers: {} "
                               "here)",
                               resolved.workers_per_database))
      ->check(CLI::Range(1, 256));
  serve
      ->add_option("--queue", settings.queue_per_database,
                   "Calls of one database that may wait for room; more get 503")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));
  serve
      ->add_option("--tenant-calls", settings.calls_per_tenant,
                   "Calls of one tenant that may run at once, whatever their databases; the "
                   "others wait (default: no share of its own, the workers bound them)")
      ->check(CLI::Range(1, 256));
  serve
      ->add_option("--io-threads", settings.io_threads,
                   "Threads that run the connections, and the calls of databases that answer "
                   "quickly")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  serve->add_option("--max-connections", settings.max_connections, "Connections open at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  // Accepted from 1 KiB (1024) up to 2^40 bytes.
  serve
      ->add_option("--max-answer-bytes", settings.max_answer_bytes,
                   "The largest answer a call may give (its JSON), and the most that one "
                   "statement's rows may take in memory; a call past it fails with error 7")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1024}, std::size_t{1} << 40));
  AddSeconds(*serve, "--head-timeout", settings.head_timeout,
             "Seconds a client may take to send a head", 0.1, 3600);
  AddSeconds(*serve, "--body-timeout", settings.body_timeout,
             "Seconds a client may take to send a body or to take an answer", 0.1, 3600);
  AddSeconds(*serve, "--idle-timeout", settings.idle_timeout,
             "Seconds a kept-alive connection may stay idle between requests", 0.1, 3600);
  // The only duration that may be 0, which gives the calls in flight no time to finish once
  // stopped.
  AddSeconds(*serve, "--shutdown-timeout", settings.shutdown_timeout,
             "Seconds the calls in flight may take to finish once stopped", 0, 3600);
  AddSeconds(*serve, "--readiness-interval", settings.readiness.interval,
             "Seconds between two checks of one database for GET /readyz", 0.1, 86400);
  // Its lowest value of 0.001 s becomes 1 ms after AddSeconds truncates it.
  AddSeconds(*serve, "--statement-timeout", settings.data_access.statement_ceiling,
             "Seconds a statement may run (or wait for a lock) when its command sets no "
             "timeout; the call then fails with an error that says so",
             0.001, 86400);
  serve
      ->add_option("--pool-per-database", settings.data_access.sessions_per_database,
                   fmt::format("Pooled database sessions of one database, held or idle; a "
                               "call holds one, so they bound the calls of one database that "
                               "may run at once (default: {}, or --database-workers when "
                               "given); an open beyond waits for one to come back",
                               ado::Options().sessions_per_database))
      ->check(CLI::Range(1, 100000));
  serve
      ->add_option("--pool-total", settings.data_access.sessions_total,
                   "Pooled database sessions in all (default: as many as the open-file limit "
                   "allows beside --max-connections, at least four times the workers and at "
                   "most 2048); past it, the idle session used least recently is closed")
      ->check(CLI::Range(1, 100000));
  AddSeconds(*serve, "--pool-idle-timeout", settings.data_access.idle_timeout,
             "Seconds a pooled session may wait idle before it is closed", 0.001, 86400);
  return serve;
}

// Serves until SIGINT or SIGTERM. The signals are blocked before any thread of the server
// starts, so that only the waiting thread below receives them.
int RunServe(const ServeOptions& options, std::ostream& out, std::ostream& err) {
  // A copy, because `options` is const and the token or connect strings read from files and the
  // environment are merged into it.
  ServerSettings settings = options.settings;
  try {
    // The environment is read through getenv; a secret that cannot be read or is invalid exits 2
    // before anything is prepared or bound.
    ApplySecrets(
        options.secrets, [](const char* name) { return std::getenv(name); }, settings);
  } catch (const AutomationError& error) {
    err << "kalvune serve: " << error.what() << '\n';
    return kExitUsage;
  }
  PrepareServerProcess();
  PrepareHostProcess();
  const TypeCatalog catalog(ServedTypeLibraries());
  auto logger = std::make_shared<spdlog::logger>("kalvune", std::make_shared<StderrLineSink>());
  // Blocked before the server starts its threads, which inherit the mask; the caller's mask
  // comes back when serving ends.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // SIGHUP is blocked with the stop signals so that it also reaches only sigwait, where it means
  // reload instead of ending the process.
  sigaddset(&signals, SIGHUP);
  // Restores the saved mask on every way out of this function, exceptions included. `saved` is
  // filled by the pthread_sigmask call below before anything reads it.
  struct MaskRestorer {
    sigset_t saved;
    ~MaskRestorer() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
  } restorer{};
  pthread_sigmask(SIG_BLOCK, &signals, &restorer.saved);
  try {
    // Read before the server is built, only to choose the wording of the startup message.
    const bool with_token = !settings.token.empty();
    ApiServer server(settings, catalog, logger);
    // Binding happens before the waiter thread and the startup message, so a bind error exits
    // without printing a URL; permission denied gives status 2.
    server.Bind();

    // Written by the waiter thread and read only after it is joined, so the join orders the two
    // accesses.
    std::vector<std::string> abandoned;
    // Serve() returns once Stop() has run, which may come before Serve() has begun.
    std::thread waiter([&] {
      int received = 0;
      // Each SIGHUP reloads and waits again. SIGINT, SIGTERM or a failing sigwait ends the loop
      // and stops the server.
      while (sigwait(&signals, &received) == 0 && received == SIGHUP) {
        try {
          // A failed reload is logged and serving continues with the previous tenants and data
          // sources.
          logger->info("Reloaded the tenants and data sources: {} in force", server.Reload());
        } catch (const AutomationError& error) {
          logger->error("Reload failed; the tenants and data sources in force stay: {}",
                        error.what());
        }
      }
      logger->info("Stopping: finishing the calls in flight");
      // Stop returns the names of the calls that did not finish within the shutdown timeout.
      abandoned = server.Stop();
    });

    out << "Kalvune is serving on " << server.PageUrl() << "\n"
        << "Open that address in a browser"
        << (with_token ? " (the page asks for the access token)" : "")
        << "; press Ctrl+C to stop.\n"
        << std::flush;
    // Blocks until the waiter's Stop has run.
    server.Serve();
    // Must come before `abandoned` is read.
    waiter.join();
    if (!abandoned.empty()) {
      // A call still holds its thread (a database that does not answer): the thread cannot be
      // joined, so the process ends here, the call's answer given up.
      logger->error("Stopped after the shutdown timeout with {} call(s) unfinished, given up:",
                    abandoned.size());
      for (const std::string& call : abandoned) logger->error("  gave up {}", call);
      logger->flush();
      // _Exit skips destructors and exit handlers, so nothing tries to join a thread still held by
      // a call; the logger is flushed first because nothing else would flush it.
      std::_Exit(kExitFailure);
    }
  } catch (const AutomationError& error) {
    err << "kalvune serve: " << error.what() << '\n';
    // Permission denied (such as binding a privileged port) counts as a usage error; every other
    // error exits 1.
    return error.number() == kPermissionDenied ? kExitUsage : kExitFailure;
  }
  return kExitSuccess;
}

// Runs `action`, turning an automation error into exit status 1.
template <class Action>
int Guarded(const char* command, std::ostream& err, Action action) {
  // Only AutomationError is turned into a status here; any other exception propagates to the
  // caller.
  try {
    action();
    return kExitSuccess;
  } catch (const AutomationError& error) {
    err << "kalvune " << command << ": " << error.what() << '\n';
    return kExitFailure;
  }
}

// kalvune demo-db PATH

CLI::App* DefineDemoDb(CLI::App& app, std::string& path) {
  CLI::App* demo_db = app.add_subcommand("demo-db", "Write the demo database (SQLite)");
  demo_db->add_option("PATH", path, "The database file to write")->required();
  return demo_db;
}

int RunDemoDb(const std::string& path, std::ostream& out, std::ostream& err) {
  // The success message is printed only after WriteDemoDatabase returns without throwing.
  return Guarded("demo-db", err, [&] {
    WriteDemoDatabase(path);
    out << "Wrote the demo database to " << path << '\n';
  });
}

// kalvune tenant add NAME --tenants FILE [--dsn NAME ...] [--allow CONNECT_STRING ...]

CLI::App* DefineTenant(CLI::App& app, TenantAddOptions& options) {
  CLI::App* tenant = app.add_subcommand("tenant", "Manage the tenants of a host");
  // `kalvune tenant` alone fails to parse, since exactly one of its subcommands, of which `add` is
  // the only one, must follow.
  tenant->require_subcommand(1);
  CLI::App* add =
      tenant->add_subcommand("add", "Add a tenant to the tenants file and print its token, once");
  add->add_option("NAME", options.name, "The tenant's name: letters, digits and -")->required();
  add->add_option("--tenants", options.tenants_file, "The tenants file (made when missing)")
      ->required();
  add->add_option("--dsn", options.data_sources,
                  "A data source of the host's (--data-sources) that the tenant may open "
                  "(repeatable)");
  add->add_option("--allow", options.connect_strings,
                  "A ConnectString that the tenant may open (repeatable)");
  add->footer(
      "The token is printed once and kept nowhere: the file keeps its SHA-256 digest. Send the "
      "host SIGHUP (systemctl reload kalvune) to put the new tenant in force.");
  // Returns `tenant` rather than `add`; because `add` is required under it, `tenant` being parsed
  // means `add` was parsed.
  return tenant;
}

int RunTenantAdd(const TenantAddOptions& options, std::ostream& out, std::ostream& err) {
  return Guarded("tenant add", err, [&] {
    std::vector<Text> connect_strings;
    for (const std::string& name : options.data_sources) {
      // For example, --dsn books becomes u"DSN=books".
      connect_strings.push_back(u"DSN=" + FromUtf8(name));
    }
    for (const std::string& connect_string : options.connect_strings) {
      connect_strings.push_back(FromUtf8(connect_string));
    }
    // AddTenant's result is printed once here; only its SHA-256 digest is kept, in the file.
    out << AddTenant(options.tenants_file, options.name, connect_strings) << '\n';
  });
}

// kalvune register MODULE, kalvune unregister MODULE

CLI::App* DefineModuleCommand(CLI::App& app, const char* name, const char* description,
                              std::string& module_path) {
  CLI::App* command = app.add_subcommand(name, description);
  command->add_option("MODULE", module_path, "The module (shared library)")->required();
  return command;
}

int RunRegister(bool registering, const std::string& module_path, std::ostream& out,
                std::ostream& err) {
  // One handler serves both commands; `registering` picks the action, its message and the command
  // name used in errors.
  return Guarded(registering ? "register" : "unregister", err, [&] {
    if (registering) {
      com::RegisterModule(module_path);
      out << "Registered " << module_path << '\n';
    } else {
      com::UnregisterModule(module_path);
      out << "Unregistered " << module_path << '\n';
    }
  });
}

}  // namespace

// Returns the exit status instead of exiting, writing only to `out` and `err`, so the whole
// command line can run within a process that keeps running.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{"Kalvune host: calls the Kalvune component from the command line and over HTTP",
               "kalvune"};
  // A command line without a subcommand, or with two, fails to parse and exits 2.
  app.require_subcommand(1);
  CallOptions call_options;
  ServeOptions serve_options;
  TenantAddOptions tenant_options;
  std::string demo_path, module_path;
  CLI::App* call = DefineCall(app, call_options);
  CLI::App* serve = DefineServe(app, serve_options);
  CLI::App* demo_db = DefineDemoDb(app, demo_path);
  CLI::App* tenant = DefineTenant(app, tenant_options);
  // Only `register` keeps its pointer: RunCommandLine's last fallback tells the two module
  // commands apart by whether this one was parsed.
  CLI::App* register_module = DefineModuleCommand(
      app, "register", "Record a module's classes in the registry file", module_path);
  DefineModuleCommand(app, "unregister", "Remove a module's classes from the registry file",
                      module_path);

  // Words after "--" that follows `call` are arguments whatever they look like.
  std::vector<std::string> parsed = args;
  std::vector<std::string> verbatim;
  // Applies only when `call` is the first word. For `call P M -- --json`, parsed becomes [call, P,
  // M] and verbatim [--json]; the search stops at the first "--".
  if (!parsed.empty() && parsed[0] == "call") {
    const auto separator = std::find(parsed.begin(), parsed.end(), "--");
    if (separator != parsed.end()) {
      verbatim.assign(separator + 1, parsed.end());
      parsed.erase(separator, parsed.end());
    }
  }
  // CLI11's vector overload of parse consumes words from the back, so the vector is reversed to
  // keep the user's order.
  std::reverse(parsed.begin(), parsed.end());  // CLI11 takes the words last first
  try {
    app.parse(parsed);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error. A --help request reports Success and exits 0; every
    // other parse error exits 2.
    const int status = app.exit(e, out, err);
    return status == static_cast<int>(CLI::ExitCodes::Success) ? kExitSuccess : kExitUsage;
  }

  if (call->parsed()) {
    call_options.words = call->remaining();
    // The verbatim words follow the remaining ones, keeping the order they had on the command
    // line.
    call_options.words.insert(call_options.words.end(), verbatim.begin(), verbatim.end());
    return RunCall(call_options, out, err);
  }
  if (serve->parsed()) return RunServe(serve_options, out, err);
  if (demo_db->parsed()) return RunDemoDb(demo_path, out, err);
  if (tenant->parsed()) return RunTenantAdd(tenant_options, out, err);
  // Reached only when `register` or `unregister` was parsed, since exactly one subcommand is
  // required; `register` being parsed selects registering.
  return RunRegister(register_module->parsed(), module_path, out, err);
}

}  // namespace kalvune::host
