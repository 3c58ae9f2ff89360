// How `kalvune serve` runs: where it listens, who may call it, which databases calls may open,
// and the limits that keep it answering under load, slow clients and hostile requests.
//
// Each default is written once: here for the host, in the options of the parts it is made of for
// theirs (ReadinessMonitor::Options, ado::Options), which these settings hold rather than copy.
// A setting that depends on others is 0 until Resolved() fills it in, as LevelDB sanitizes its
// options: the command line and the tests set what they mean and leave the rest to one place.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/host_environment.h"
#include "host/readiness.h"
#include "platform/ado/options.h"
#include "platform/automation/text.h"

namespace kalvune::host {

struct ServerSettings {
  std::string bind_address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  // Every API request must carry "Authorization: Bearer TOKEN" when set (16 characters or more).
  std::string token{};
  // Databases that calls may open, besides the demo database.
  std::vector<Text> allowed_connect_strings{};
  // The tenants file and the data-sources file (host/tenancy.h), read again on SIGHUP; empty for
  // none.
  std::string tenants_file{};
  std::string data_sources_file{};
  // The demo database (a SQLite file), served to the dashboard and always allowed.
  std::string demo_database{};
  // Names besides the loopback ones under which clients reach the host (the Host header).
  std::vector<std::string> public_hosts{};
  // Origins ("https://books.example.com") whose pages may call the API from a browser.
  std::vector<std::string> cors_origins{};

  int io_threads = 2;  // threads that run the connections (event loops)
  // Calls that may run at once, each on a thread of its own ("workers"); 0: 64, or twice the
  // cores where that is more. A worker whose database is a network away sleeps through most of
  // its call, so workers are many: waiting calls leave the cores to the calls that compute.
  int workers = 0;
  // Calls for one database that may run at once (its bulkhead); 0: as many as its pool holds
  // sessions (data_access.sessions_per_database, each call holds one), at most half the workers,
  // so that a locked or slow database leaves the other half to the others.
  int workers_per_database = 0;
  // Calls for one database that may wait for room; more are answered 503 at once.
  int queue_per_database = 128;
  // Calls of one tenant (one token of the tenants file) that may run at once, whatever their
  // databases; the others wait in their databases' queues. 0: the workers bound them alone, as a
  // host with one token needs.
  int calls_per_tenant = 0;
  int max_connections = 1024;
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // The largest answer a call may give, as its JSON envelope; a call past it fails with error 7
  // instead of taking the host's memory. The rows that one statement may bring into memory are
  // bounded alike (data_access.result_ceiling).
  std::size_t max_answer_bytes = std::size_t{256} << 20;
  std::chrono::milliseconds head_timeout{10'000};      // the request head, from its first byte
  std::chrono::milliseconds body_timeout{10'000};      // the request body, and writing the answer
  std::chrono::milliseconds idle_timeout{30'000};      // a kept-alive connection between requests
  std::chrono::milliseconds shutdown_timeout{10'000};  // calls in flight at SIGTERM or SIGINT
  // GET /readyz: how often each database is checked, and how long a check may take.
  ReadinessMonitor::Options readiness{};

  // The data access layer of the whole process, which the server runs with while it lives
  // (ado::Configure): the layer's own defaults, but for three that Resolved() derives while they
  // are 0:
  // - sessions_per_database, the pooled sessions of one database, held or idle: the database's
  //   share of the workers, which is the layer's own default unless the share is given or the
  //   workers are too few for it. A call holds one session of each database it opens (its
  //   snapshot scope shares it among the call's connections), so a database's calls at once never
  //   need more.
  // - sessions_total, the pooled sessions in all: what the process's descriptors allow beside its
  //   connections (a session holds one: its database file or its socket), at least four times
  //   the workers and at most 2,048. Calls hold at most one per worker; the rest keep idle
  //   sessions of other databases ready for their next call, the least recently used closed
  //   first past this budget or past idle_session_memory. docs/deploy.md says how to size it.
  // - result_ceiling: max_answer_bytes.
  ado::Options data_access{.result_ceiling = 0, .sessions_per_database = 0, .sessions_total = 0};

  // These settings with every 0 above filled in from the others, the machine's `cores` and the
  // process's limit of `open_files` (0: unknown), and every count at least 1; resolving
  // resolved settings changes nothing.
  ServerSettings Resolved(unsigned cores = std::thread::hardware_concurrency(),
                          long open_files = OpenFileLimit()) const;
};

}  // namespace kalvune::host
