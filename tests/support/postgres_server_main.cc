// kalvune_postgres: a throw-away PostgreSQL server with the project's schema and demo data, for
// scripts that need one (scripts/soak.sh, benchmarks/host_load.sh). Listens on 127.0.0.1 only.
//
//   kalvune_postgres [--sql FILE]...   FILE: further SQL run after the demo data, in order
//
// Prints the ODBC connect string on one line once the server accepts connections, then waits
// for signals: SIGUSR1 stops the server (an outage), SIGUSR2 starts it again on the same port,
// SIGINT or SIGTERM ends the program and removes the server with its folder. Should the program
// die, the server's watchdog removes the server all the same.
#include <signal.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "tests/support/postgres_server.h"

int main(int argc, char** argv) {
  using kalvune::testing::PostgresServer;
  std::vector<std::string> sql_files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sql") != 0 || i + 1 == argc) {
      std::cerr << "usage: kalvune_postgres [--sql FILE]...\n";
      return 2;
    }
    sql_files.emplace_back(argv[++i]);
  }
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    PostgresServer server(PostgresServer::Options{.load_schema = true, .load_demo_data = true});
    for (const std::string& file : sql_files) {
      std::ifstream in(file);
      if (!in) throw std::runtime_error("cannot read " + file);
      std::stringstream sql;
      sql << in.rdbuf();
      server.RunSql(sql.str());
    }
    std::cout << kalvune::ToUtf8(server.OdbcConnectString()) << std::endl;
    for (;;) {
      int received = 0;
      sigwait(&signals, &received);
      if (received == SIGUSR1) {
        server.Stop();
        std::cerr << "kalvune_postgres: stopped\n";
      } else if (received == SIGUSR2) {
        server.Start();
        std::cerr << "kalvune_postgres: started\n";
      } else {
        return 0;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "kalvune_postgres: " << e.what() << "\n";
    return 1;
  }
}
