// kalvune_test_postgres: a throw-away PostgreSQL server for scripts (tests/deploy).
//
// Starts a server with the project's schema and the demo data, prints its ODBC connect string as
// one line on standard output, and keeps the server until standard input ends (the script closes
// the pipe or exits); then stops it and removes its folder. Exit status 1, with the reason on
// standard error, when the server cannot start.
#include <iostream>
#include <string>

#include "tests/support/postgres_server.h"

int main() {
  try {
    kalvune::testing::PostgresServer server({.load_schema = true, .load_demo_data = true});
    std::cout << kalvune::ToUtf8(server.OdbcConnectString()) << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "kalvune_test_postgres: " << error.what() << '\n';
    return 1;
  }
}
