/*
 * Runs a private PostgreSQL cluster by driving initdb, pg_ctl, createdb and psql as shell
 * commands, under the postgres account when the process is root. The constructor makes the folder,
 * starts a watchdog, initialises the cluster, starts it on a free loopback port and loads the
 * schema; a failure at any step shuts down and removes what was made. Start, Stop and Shutdown
 * keep running_ in step with the server, and root_ holds its data, socket, log and scratch files.
 * PostgresEnvironment keeps one such server per binary, made on first request and destroyed when
 * gtest tears the environment down.
 */
#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/test_databases.h"

namespace kalvune::testing {

namespace {

// The account that runs the server when the tests run as root: PostgreSQL refuses root.
constexpr const char* kServerAccount = "postgres";

// Binding port 0 on loopback lets the kernel choose an unused port; the number is read back with
// getsockname and the socket closed so the server can bind it.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// Runs a shell command; returns its output, throws with the output when it fails.
std::string Run(const std::string& command) {
  std::string output;
  // stderr is merged into the pipe so that a failing tool's messages end up in the exception text.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  // pclose gives the shell's wait status; any nonzero value, an exit code or a signal, counts as
  // failure.
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
  return output;
}

bool RunningAsRoot() { return geteuid() == 0; }

}  // namespace

bool RunningUnderCi() {
  const char* ci = std::getenv("CI");
  // Only the exact value "true" counts; CI=1 does not.
  return ci && std::string(ci) == "true";
}

std::filesystem::path PostgresServer::BinDir() {
  const std::filesystem::path dir = "/usr/lib/postgresql/15/bin";
  std::error_code ignored;
  // The error_code overload keeps a failed check from throwing; an empty path tells the
  // constructor the tools are missing.
  return std::filesystem::exists(dir / "initdb", ignored) ? dir : std::filesystem::path();
}

std::string PostgresServer::Tool(const std::string& name) const {
  return (BinDir() / name).string();
}

std::string PostgresServer::RunAsServerUser(const std::string& command) const {
  if (!RunningAsRoot()) return Run(command);
  // As root each tool runs through runuser as the server account, which is also why root_ is
  // handed to that account in the constructor.
  return Run("runuser -u " + std::string(kServerAccount) + " -- " + command);
}

PostgresServer::PostgresServer(Options options) : log_statements_(options.log_statements) {
  if (BinDir().empty()) {
    throw std::runtime_error("PostgreSQL 15 is not installed (/usr/lib/postgresql/15/bin)");
  }
  UseProjectOdbcConfig();
  root_ = MakeTempDir("kalvune-pg-");
  try {
    if (RunningAsRoot()) {
      const passwd* account = getpwnam(kServerAccount);
      if (!account) throw std::runtime_error("no account 'postgres' to run the server as");
      if (chown(root_.c_str(), account->pw_uid, account->pw_gid) != 0) {
        throw std::runtime_error("cannot hand " + root_.string() + " to postgres");
      }
    }
    // Started before initdb, so a process that dies during set-up still leaves no server or folder
    // behind.
    StartWatchdog();
    const std::filesystem::path password_file = root_ / "password";
    std::ofstream(password_file) << password_ << "\n";
    std::filesystem::permissions(password_file, std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
    // Local socket connections are trusted while TCP ones need the password, which the ODBC
    // connect string carries; the password reaches initdb through a file removed right after.
    RunAsServerUser(Tool("initdb") + " -D " + (root_ / "data").string() + " -U " + user_ +
                    " --pwfile=" + password_file.string() +
                    " --auth-local=trust --auth-host=scram-sha-256 --encoding=UTF8"
                    " --locale=C --no-sync");
    std::filesystem::remove(password_file);
    // Must precede createdb, which connects through the socket that Start puts in root_ at port_.
    Start();
    RunAsServerUser(Tool("createdb") + " -h " + root_.string() + " -p " + std::to_string(port_) +
                    " -U " + user_ + " " + database_);
    if (options.load_schema) RunSql(ReadSchemaFile("postgresql.sql"));
    if (options.load_demo_data) RunSql(ReadSchemaFile("demo_data.sql"));
  } catch (...) {
    // Stops the server only if Start got as far as setting running_, then removes the folder; the
    // exception is rethrown unchanged.
    Shutdown();
    throw;
  }
}

PostgresServer::~PostgresServer() { Shutdown(); }

void PostgresServer::Shutdown() {
  if (running_) {
    try {
      // Immediate mode skips the shutdown checkpoint, as the data is thrown away next.
      RunAsServerUser(Tool("pg_ctl") + " -D " + (root_ / "data").string() +
                      " -m immediate -w stop");
    } catch (const std::exception&) {
      // The folder goes anyway; a server without its folder ends at its next check.
    }
    running_ = false;
  }
  // root_ is cleared so that a repeat call finds nothing to remove.
  if (!root_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    root_.clear();
  }
}

void PostgresServer::StartWatchdog() const {
  // A test process that dies (a crash, a timeout's kill) runs no destructor: a detached shell
  // stops the server and removes its folder once the process is gone.
  const std::string data = (root_ / "data").string();
  const std::string stop =
      RunningAsRoot() ? "runuser -u " + std::string(kServerAccount) + " -- " : std::string();
  // Its own session: a harness that kills the test's process group does not take it along.
  Run("setsid nohup sh -c 'while kill -0 " + std::to_string(getpid()) +
      " 2>/dev/null; do sleep 2; done; " + stop + Tool("pg_ctl") + " -D " + data +
      " -m immediate -w stop; rm -rf " + root_.string() + "' >/dev/null 2>&1 </dev/null &");
}

void PostgresServer::Start() {
  if (running_) return;
  // The port is picked only once, so a Start after Stop reuses it and connect strings already
  // handed out stay valid.
  if (port_ == 0) port_ = FreePort();
  // -k puts the Unix socket in root_; fsync and full_page_writes are off for speed; with
  // log_statements the prefix %p: starts each entry with the process number and ":", which
  // LoggedStatements relies on.
  RunAsServerUser(
      Tool("pg_ctl") + " -D " + (root_ / "data").string() + " -l " +
      (root_ / "server.log").string() + " -w -o \"-p " + std::to_string(port_) + " -k " +
      root_.string() + " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off" +
      (log_statements_ ? " -c log_statement=all -c log_line_prefix=%p:" : "") + "\" start");
  running_ = true;
}

void PostgresServer::Stop() {
  if (!running_) return;
  RunAsServerUser(Tool("pg_ctl") + " -D " + (root_ / "data").string() + " -m fast -w stop");
  running_ = false;
}

// The SQL goes through a file rather than the command line, so quoting and length do not matter;
// others get read access because psql may run as the server account. ON_ERROR_STOP makes psql exit
// nonzero at the first failing statement, which Run turns into an exception.
void PostgresServer::RunSql(const std::string& sql) const {
  const std::filesystem::path file = root_ / "statements.sql";
  std::ofstream(file, std::ios::binary) << sql;
  std::filesystem::permissions(file, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  RunAsServerUser(Tool("psql") + " -X -q -v ON_ERROR_STOP=1 -h " + root_.string() + " -p " +
                  std::to_string(port_) + " -U " + user_ + " -d " + database_ + " -f " +
                  file.string());
}

std::size_t PostgresServer::LogSize() const {
  std::error_code ignored;
  const auto size = std::filesystem::file_size(root_ / "server.log", ignored);
  // A missing or unreadable log counts as size 0.
  return ignored ? 0 : static_cast<std::size_t>(size);
}

std::vector<std::string> PostgresServer::LoggedStatements(std::size_t mark) const {
  std::ifstream log(root_ / "server.log", std::ios::binary);
  // mark is a byte offset from LogSize, so only what was written after it is read.
  log.seekg(static_cast<std::streamoff>(mark));
  std::vector<std::string> statements;
  bool in_statement = false;  // the lines after a statement's first belong to it
  for (std::string line; std::getline(log, line);) {
    // Each entry starts with the server process's number and ":" (log_line_prefix).
    const std::size_t digits = line.find_first_not_of("0123456789");
    // For "4711:LOG:  statement: BEGIN" the digits end at ':', so the line starts a new entry; a
    // line without leading digits is a continuation.
    const bool prefixed = digits > 0 && digits != std::string::npos && line[digits] == ':';
    const std::size_t at = prefixed ? line.find("LOG:  ") : std::string::npos;
    // at + 6 skips "LOG:  "; only statement and execute entries are kept, any other entry ends the
    // current statement, and unprefixed lines are added to the last one kept.
    if (at != std::string::npos &&
        (line.compare(at + 6, 10, "statement:") == 0 || line.compare(at + 6, 8, "execute ") == 0)) {
      statements.push_back(line.substr(at + 6));
      in_statement = true;
    } else if (prefixed) {
      in_statement = false;
    } else if (in_statement) {
      statements.back() += "\n" + line;
    }
  }
  return statements;
}

Text PostgresServer::OdbcConnectString() const {
  // The address is loopback, matching the listen_addresses the server was started with.
  return FromUtf8("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + std::to_string(port_) +
                  ";Database=" + database_ + ";Uid=" + user_ + ";Pwd=" + password_);
}

namespace {

struct SharedServer {
  bool tried = false;
  std::unique_ptr<PostgresServer> server;
  std::string unavailable;
};

SharedServer& Shared() {
  // A function-local static is built on first call, whatever the order in which this file's
  // statics are initialised.
  static SharedServer shared;
  return shared;
}

// Registering during static initialisation makes gtest call TearDown at the end of the run; gtest
// takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

}  // namespace

PostgresServer* PostgresEnvironment::MutableServer() {
  SharedServer& shared = Shared();
  // tried makes the first attempt final: after a failure later calls return null without retrying,
  // and Unavailable keeps the reason.
  if (!shared.tried) {
    shared.tried = true;
    try {
      shared.server = std::make_unique<PostgresServer>();
    } catch (const std::exception& e) {
      shared.unavailable = std::string("no PostgreSQL test server: ") + e.what();
    }
  }
  return shared.server.get();
}

const PostgresServer* PostgresEnvironment::Server() { return MutableServer(); }

std::string PostgresEnvironment::Unavailable() { return Shared().unavailable; }

// Destroying the server stops it and removes its folder; tried stays set, so a later Server() call
// returns null.
void PostgresEnvironment::TearDown() { Shared().server.reset(); }

}  // namespace kalvune::testing
