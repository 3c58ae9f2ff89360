// A throw-away PostgreSQL server for tests: initdb into a temporary folder, a server on
// 127.0.0.1 at a free port with its socket in that folder, one database with the project's
// schema; stopped and removed again when the object ends.
//
// Share one server per test binary through PostgresEnvironment:
//
//   const PostgresServer* server = PostgresEnvironment::Server();  // null: not available
//   if (!server) GTEST_SKIP() << PostgresEnvironment::Unavailable();
//
// When the PostgreSQL binaries are missing, Unavailable() says why. Under CI (the environment
// variable CI is "true") a missing server is a failure, not a skip: RequirePostgres() does
// that check for a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::testing {

class PostgresServer {
 public:
  struct Options {
    bool load_schema = true;
    bool load_demo_data = false;
    // The server writes every statement it runs to its log (log_statement = all).
    bool log_statements = false;
  };

  // Starts the server; throws std::runtime_error with the tool's output when a step fails.
  explicit PostgresServer(Options options);
  PostgresServer() : PostgresServer(Options{}) {}
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int port() const { return port_; }
  const std::string& database() const { return database_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=N;Database=...;Uid=...;Pwd=..."
  Text OdbcConnectString() const;

  // Runs SQL through psql on the test database; throws on failure.
  void RunSql(const std::string& sql) const;
  // With Options::log_statements: the size of the server's log now, a mark for LoggedStatements.
  std::size_t LogSize() const;
  // The statements the server logged after the mark, in order, as the log writes them:
  // "statement: BEGIN", "execute k1: SELECT ..." (a statement's further lines joined with "\n").
  std::vector<std::string> LoggedStatements(std::size_t mark) const;

  // Stops the server (as when it goes away under a client) and starts it again.
  void Stop();
  void Start();

  // The folder of the PostgreSQL programs, or empty when they are not installed.
  static std::filesystem::path BinDir();

 private:
  std::string Tool(const std::string& name) const;
  // Stops the server and removes its folder; also the clean-up of a failed start.
  void Shutdown();
  void StartWatchdog() const;
  std::string RunAsServerUser(const std::string& command) const;

  std::filesystem::path root_;
  int port_ = 0;
  std::string database_ = "kalvune_test";
  std::string user_ = "kalvune";
  std::string password_ = "kalvune-test";
  bool log_statements_ = false;
  bool running_ = false;
};

// One server for the whole test binary, started on first use and stopped at exit.
class PostgresEnvironment : public ::testing::Environment {
 public:
  // The shared server, or null when PostgreSQL is not available here.
  static const PostgresServer* Server();
  static PostgresServer* MutableServer();
  // Why there is no server.
  static std::string Unavailable();
  void TearDown() override;
};

// True under CI (CI=true): missing prerequisites fail instead of skipping.
bool RunningUnderCi();

}  // namespace kalvune::testing

// Skips the test when there is no PostgreSQL server here, or fails it under CI.
#define KALVUNE_REQUIRE_POSTGRES()                                            \
  do {                                                                        \
    if (!::kalvune::testing::PostgresEnvironment::Server()) {                 \
      if (::kalvune::testing::RunningUnderCi())                               \
        FAIL() << ::kalvune::testing::PostgresEnvironment::Unavailable();     \
      GTEST_SKIP() << ::kalvune::testing::PostgresEnvironment::Unavailable(); \
    }                                                                         \
  } while (false)
