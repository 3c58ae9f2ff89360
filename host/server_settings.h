// How `kalvune serve` runs: where it listens, who may call it, which databases calls may open,
// and the limits that keep it answering under load, slow clients and hostile requests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::host {

struct ServerSettings {
  std::string bind_address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  // Every API request must carry "Authorization: Bearer TOKEN" when set (16 characters or more).
  std::string token{};
  // Databases that calls may open, besides the demo database.
  std::vector<Text> allowed_connect_strings{};
  // The demo database (a SQLite file), served to the dashboard and always allowed.
  std::string demo_database{};
  int threads = 8;  // workers that run the calls
  // Names besides the loopback ones under which clients reach the host (the Host header).
  std::vector<std::string> public_hosts{};
  // Origins ("https://books.example.com") whose pages may call the API from a browser.
  std::vector<std::string> cors_origins{};

  int io_threads = 2;  // threads that run the sockets
  // Workers that the calls for one database may hold at once; 0: half the workers, at least one.
  int workers_per_database = 0;
  // Calls for one database that may wait for a worker; more are answered 503 at once.
  int queue_per_database = 128;
  int max_connections = 1024;
  std::size_t max_body_bytes = std::size_t{1} << 20;
  std::chrono::milliseconds head_timeout{10'000};      // the request head, from its first byte
  std::chrono::milliseconds body_timeout{10'000};      // the request body, and writing the answer
  std::chrono::milliseconds idle_timeout{30'000};      // a kept-alive connection between requests
  std::chrono::milliseconds shutdown_timeout{10'000};  // calls in flight at SIGTERM or SIGINT
  // How long GET /readyz waits for the databases to open.
  std::chrono::milliseconds readiness_deadline{2'000};

  // The data path of the whole process, which `kalvune serve` sets before it serves: the longest
  // a statement may run (ado::SetStatementCeiling), and the session pool's caps and idle timer.
  std::chrono::milliseconds statement_timeout{30'000};
  int pool_per_database = 0;  // sessions of one database, held or idle; 0: twice the workers
  int pool_total = 0;         // sessions in all; 0: four times the workers
  std::chrono::milliseconds pool_idle_timeout{60'000};
};

}  // namespace kalvune::host
