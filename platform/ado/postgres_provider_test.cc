// The native PostgreSQL provider against servers: what it sends (read from the server's own log),
// the statements it keeps, how its connects and waits end, and where its settings and secrets go.
#include "platform/ado/postgres_provider.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/ado/postgres_session.h"
#include "platform/ado/recordset.h"
#include "platform/ado/session_pool.h"
#include "platform/ado/snapshot_scope.h"
#include "tests/support/postgres_server.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/scoped_options.h"
#include "tests/support/test_databases.h"

namespace kalvune::ado {
namespace {

using testing::ContainsText;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testing::PostgresEnvironment;
using testing::PostgresServer;
using testing::RaisesAutomationError;

Ref<Connection> Open(const Text& connect_string) {
  const Ref<Connection> connection = New<Connection>();
  connection->Open(connect_string);
  connection->set_cursor_location(adUseClient);
  return connection;
}

Variant FirstValue(const Text& connect_string, const Text& sql) {
  return Open(connect_string)->Execute(sql)->Fields()->Item(Variant(std::int32_t{0}))->Value();
}

// A server of its own that logs every statement it runs: what the provider sends, counted by the
// server.
class PostgresRoundTripTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      server_ = new PostgresServer(PostgresServer::Options{.log_statements = true});
    } catch (const std::exception& e) {
      unavailable_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) {
      if (testing::RunningUnderCi()) FAIL() << unavailable_;
      GTEST_SKIP() << unavailable_;
    }
    SessionPool::Instance().Clear();
  }

  // The statements the server logs while `action` runs.
  template <class Action>
  std::vector<std::string> Logged(Action action) const {
    const std::size_t mark = server_->LogSize();
    action();
    return server_->LoggedStatements(mark);
  }

  Text connect_string() const { return server_->OdbcConnectString(); }

  static PostgresServer* server_;
  static std::string unavailable_;
};

PostgresServer* PostgresRoundTripTest::server_ = nullptr;
std::string PostgresRoundTripTest::unavailable_;

// The statements of a call that differ by the numbers they compare with share one prepared
// statement, and each answers for its own number.
TEST_F(PostgresRoundTripTest, AWarmCallSendsItsStatementsInOneReadTransactionAndNothingElse) {
  server_->RunSql(
      "DELETE FROM t_User; INSERT INTO t_User (FUserID, FName) VALUES (1, 'one'), (2, 'two'), "
      "(3, 'three');");
  std::vector<Text> names;
  const auto call = [&] {
    names.clear();
    SnapshotScope scope;
    for (int user = 1; user <= 3; ++user) {
      const Ref<Recordset> rows =
          Open(connect_string())
              ->Execute(u"SELECT FName FROM t_User WHERE FUserID = " + DecimalText(user));
      names.push_back(rows->eof() ? Text(u"-") : ToText(rows->Fields()->Item(u"FName")->Value()));
    }
  };
  call();  // connects and prepares
  const std::vector<Text> first = names;
  const std::string execute = "execute k[0-9]+: SELECT FName FROM t_User WHERE FUserID = \\$1";
  EXPECT_THAT(Logged(call),
              ElementsAre("execute <unnamed>: BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
                          MatchesRegex(execute), MatchesRegex(execute), MatchesRegex(execute),
                          "statement: COMMIT"));
  EXPECT_EQ(first, (std::vector<Text>{u"one", u"two", u"three"}));
  EXPECT_EQ(names, first);
}

TEST_F(PostgresRoundTripTest, WithoutAScopeAStatementIsSentAloneWithParametersBound) {
  const auto statement = [&] {
    const Ref<Command> command = New<Command>();
    command->set_active_connection(Open(connect_string()));
    command->set_command_text(u"UPDATE t_User SET FName = ? WHERE FUserID = ?");
    command->Parameters()->Append(
        command->CreateParameter(u"", adVarWChar, adParamInput, 20, Variant(Text(u"x"))));
    command->Parameters()->Append(
        command->CreateParameter(u"", adInteger, adParamInput, 0, Variant(std::int32_t{4})));
    command->Execute();
  };
  statement();
  EXPECT_THAT(Logged(statement),
              ElementsAre(MatchesRegex(
                  "execute k[0-9]+: UPDATE t_User SET FName = \\$1 WHERE FUserID = \\$2")));
}

// The statement ceiling costs a statement only when a statement's limit differs from what the
// session has: set once, and again when it changes; inside a transaction for that transaction.
TEST_F(PostgresRoundTripTest, TheLimitIsSetOnlyWhenItChanges) {
  const Text select = u"SELECT FUserID FROM t_User";
  const auto run = [&](std::int32_t timeout_seconds) {
    const Ref<Connection> connection = Open(connect_string());
    connection->set_command_timeout(timeout_seconds);
    connection->Execute(select);
  };
  run(0);
  EXPECT_THAT(Logged([&] { run(0); }), ElementsAre(MatchesRegex("execute k[0-9]+: .*")));
  const testing::ScopedOptions ceiling(
      [](Options& options) { options.statement_ceiling = std::chrono::milliseconds(12345); });
  EXPECT_THAT(Logged([&] { run(0); }), ElementsAre("statement: SET statement_timeout = 12345",
                                                   MatchesRegex("execute k[0-9]+: .*")));
  EXPECT_THAT(Logged([&] { run(0); }), ElementsAre(MatchesRegex("execute k[0-9]+: .*")));
  EXPECT_THAT(Logged([&] { run(7); }), ElementsAre("statement: SET statement_timeout = 7000",
                                                   MatchesRegex("execute k[0-9]+: .*")));
  EXPECT_THAT(Logged([&] {
                SnapshotScope scope;
                run(0);
                run(0);
              }),
              ElementsAre("statement: BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
                          "statement: SET LOCAL statement_timeout = 12345",
                          MatchesRegex("execute k[0-9]+: .*"), MatchesRegex("execute k[0-9]+: .*"),
                          "statement: COMMIT"));
  // SET LOCAL ended with the transaction: the session's own value holds again.
  EXPECT_THAT(Logged([&] { run(7); }), ElementsAre(MatchesRegex("execute k[0-9]+: .*")));
}

class PostgresProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KALVUNE_REQUIRE_POSTGRES();
    SessionPool::Instance().Clear();
  }

  const PostgresServer& server() const { return *PostgresEnvironment::Server(); }
  Text connect_string() const { return server().OdbcConnectString(); }
};

// A session keeps the statements it ran prepared, the most recent ones only: the one used least
// recently is deallocated on the server to make room, and prepared again when it comes back.
TEST_F(PostgresProviderTest, KeptStatementsAreBoundedAndTheLeastRecentlyUsedMakesRoom) {
  SnapshotScope scope;  // one session for every connection below
  const std::size_t statements = PostgresSession::kKeptStatements + 44;
  for (std::size_t i = 0; i < statements; ++i) {
    EXPECT_EQ(FirstValue(connect_string(), u"SELECT " + DecimalText(i) + u" AS FValue"),
              Variant(static_cast<std::int32_t>(i)));
  }
  const std::int32_t kept = ToInt32(
      FirstValue(connect_string(), u"SELECT COUNT(*) AS FKept FROM pg_prepared_statements"));
  EXPECT_EQ(kept, static_cast<std::int32_t>(PostgresSession::kKeptStatements));
  EXPECT_EQ(FirstValue(connect_string(), u"SELECT 0 AS FValue"), Variant(std::int32_t{0}));
}

// The password never reaches an error text, libpq's or the server's, even where they would quote
// it; nor a connect string's secret that a refusal names its key of.
TEST_F(PostgresProviderTest, ThePasswordIsMaskedWhereAMessageWouldQuoteIt) {
  const Text password = FromUtf8(server().password());
  const Text as_database = u"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" +
                           DecimalText(server().port()) + u";Database=" + password + u";Uid=" +
                           FromUtf8(server().user()) + u";Pwd=" + password;
  EXPECT_THAT([&] { Open(as_database); },
              RaisesAutomationError(kalvune::error::kProviderFailure, u"Kalvune ODBC Provider",
                                    ::testing::AllOf(ContainsText(u"database \"***\""),
                                                     ::testing::Not(ContainsText(password)))));
}

// PGPASSFILE: a connect string without a password connects with the password file's.
TEST_F(PostgresProviderTest, APasswordFileServesAConnectStringWithoutPwd) {
  const std::filesystem::path folder = testing::MakeTempDir("kalvune-pgpass-");
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "pgpass";
  std::ofstream(file) << "127.0.0.1:" << server().port() << ":" << server().database() << ":"
                      << server().user() << ":" << server().password() << "\n";
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace);
  const Text without_password =
      u"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + DecimalText(server().port()) +
      u";Database=" + FromUtf8(server().database()) + u";Uid=" + FromUtf8(server().user());
  const std::string missing = (folder / "missing").string();
  setenv("PGPASSFILE", missing.c_str(), 1);
  EXPECT_THAT([&] { Open(without_password); },
              RaisesAutomationError(kalvune::error::kProviderFailure, u"Kalvune ODBC Provider",
                                    ContainsText(u"no password supplied")));
  setenv("PGPASSFILE", file.c_str(), 1);
  EXPECT_EQ(FirstValue(without_password, u"SELECT 1 AS FOne"), Variant(std::int32_t{1}));
  unsetenv("PGPASSFILE");
  std::filesystem::remove_all(folder);
}

// What a connect string sets reaches the server's session: libpq keywords, in either spelling,
// psqlODBC's ConnSettings, and the settings of the provider's own.
TEST_F(PostgresProviderTest, SettingsOfTheConnectStringReachTheServersSession) {
  const std::string server_keys = "host=127.0.0.1;port=" + std::to_string(server().port()) +
                                  ";dbname=" + server().database() + ";user=" + server().user() +
                                  ";password=" + server().password();
  const struct {
    Text connect_string;
    const char16_t* setting;
    const char16_t* value;
  } cases[] = {
      {connect_string() + u";pqopt={application_name=from-pqopt}", u"application_name",
       u"from-pqopt"},
      {connect_string() + u";ConnSettings={SET application_name = 'from-connsettings'}",
       u"application_name", u"from-connsettings"},
      {u"Provider=PostgreSQL;" + FromUtf8(server_keys) + u";application_name=from-libpq",
       u"application_name", u"from-libpq"},
      {connect_string(), u"DateStyle", u"ISO, MDY"},
      {connect_string(), u"statement_timeout", u"30s"},
      {connect_string(), u"client_encoding", u"UTF8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.connect_string));
    EXPECT_EQ(FirstValue(c.connect_string,
                         u"SELECT current_setting('" + Text(c.setting) + u"') AS FSetting"),
              Variant(Text(c.value)));
  }
  EXPECT_THAT([&] { Open(connect_string() + u";ConnSettings={SET kalvune_none = 1}"); },
              RaisesAutomationError(kalvune::error::kProviderFailure, u"Kalvune ODBC Provider",
                                    ContainsText(u"kalvune_none")));
}

// A listening socket on 127.0.0.1 that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { Close(); }

  int port() const { return port_; }

  // Accepts one connection, waiting at most 10 s; false when none came.
  bool Accept() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 10'000) != 1) return false;
    const int accepted = accept(listener_, nullptr, nullptr);
    if (accepted < 0) return false;
    accepted_.push_back(accepted);
    return true;
  }

  // Closes every connection: the clients waiting on it learn that it ended.
  void Close() {
    for (int fd : accepted_) close(fd);
    accepted_.clear();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// Connects do not wait for one another: while several calls wait on a server that accepted them
// and never answers, a first call to a healthy server answers.
TEST_F(PostgresProviderTest, ConnectsRunInParallelSoASilentServerDelaysOnlyItsOwnCalls) {
  SilentServer silent;
  const Text silent_string = u"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" +
                             DecimalText(silent.port()) +
                             u";Database=x;Uid=u;Pwd=p;ConnectTimeout=120";
  constexpr int kWaiting = 4;
  std::atomic<int> finished{0}, failed{0};
  std::vector<std::thread> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.emplace_back([&] {
      try {
        Open(silent_string);
      } catch (const AutomationError&) {
        ++failed;
      }
      ++finished;
    });
  }
  // Every one of them is inside its connect, waiting for the server's first word.
  int accepted = 0;
  while (accepted < kWaiting && silent.Accept()) ++accepted;
  EXPECT_EQ(accepted, kWaiting);

  EXPECT_EQ(FirstValue(connect_string() + u";ConnectTimeout=60", u"SELECT 1 AS FOne"),
            Variant(std::int32_t{1}));
  EXPECT_EQ(finished.load(), 0) << "the healthy call waited for the silent ones";

  silent.Close();
  for (std::thread& thread : waiting) thread.join();
  EXPECT_EQ(failed.load(), kWaiting);
}

// Threads that connect and run statements at once, each on sessions of its own.
TEST_F(PostgresProviderTest, ParallelConnectsAndStatementsOfManyThreads) {
  constexpr int kThreads = 8;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A connect string of each thread's own: every thread connects, none waits for a session.
      const Text own = connect_string() + u";ConnectTimeout=" + DecimalText(30 + t);
      for (int i = 0; i < 5; ++i) {
        if (FirstValue(own, u"SELECT " + DecimalText(t * 10 + i) + u" AS FValue") ==
            Variant(std::int32_t{t * 10 + i})) {
          ++answered;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kThreads * 5);
}

TEST_F(PostgresProviderTest, AConnectToASilentServerEndsAtItsTimeout) {
  SilentServer silent;
  const Text silent_string = u"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" +
                             DecimalText(silent.port()) + u";Database=x;Uid=u;Pwd=p;LoginTimeout=1";
  EXPECT_THAT(
      [&] { Open(silent_string); },
      RaisesAutomationError(kalvune::error::kProviderFailure, u"Kalvune ODBC Provider",
                            u"connection to server at \"127.0.0.1\", port " +
                                DecimalText(silent.port()) + u" failed: timeout expired\n"));
}

// A server that stops answering in the middle of a statement holds the worker no longer than the
// statement's limit and a grace period; the session is dropped, and the next open connects anew.
TEST_F(PostgresProviderTest, AServerThatStopsAnsweringCostsTheSessionNotTheWorker) {
  const testing::ScopedOptions ceiling(
      [](Options& options) { options.statement_ceiling = std::chrono::milliseconds(300); });
  Ref<Connection> connection = Open(connect_string());
  connection->set_command_timeout(0);  // the ceiling's
  const pid_t backend = ToInt32(
      connection->Execute(u"SELECT pg_backend_pid() AS FPid")->Fields()->Item(u"FPid")->Value());
  if (kill(backend, SIGSTOP) != 0) GTEST_SKIP() << "cannot stop the server's process here";
  const PoolStatistics before = SessionPool::Instance().statistics();
  EXPECT_THAT([&] { connection->Execute(u"SELECT 1 AS FOne"); },
              RaisesAutomationError(kalvune::error::kProviderFailure, u"Kalvune ODBC Provider",
                                    ContainsText(u"the server did not answer within 300 ms")));
  kill(backend, SIGCONT);
  connection = nullptr;
  EXPECT_EQ(SessionPool::Instance().statistics().discarded - before.discarded, 1);
  EXPECT_EQ(FirstValue(connect_string(), u"SELECT 1 AS FOne"), Variant(std::int32_t{1}));
}

}  // namespace
}  // namespace kalvune::ado
