// Options: how the process's data access layer runs, in one place, as LevelDB's Options.
//
//   ado::Options options;                      // the defaults
//   options.statement_ceiling = std::chrono::seconds(10);
//   ado::Configure(options);                   // before the first call, and again at will
//
// A host fills in what its own settings say and leaves the rest as it stands here.
#pragma once

#include <chrono>
#include <cstdint>

namespace kalvune::ado {

struct Options {
  // The longest a statement may run (or wait for a lock) when its command sets no timeout
  // (statement_ceiling.h).
  std::chrono::milliseconds statement_ceiling{30'000};
  // The most that a client-side cursor may hold of a statement's rows (result_ceiling.h).
  std::int64_t result_ceiling = std::int64_t{1} << 30;

  // The session pool (session_pool.h): sessions of one database and in all, held or idle (each
  // holds a descriptor: its database file or its socket, so the total is a descriptor budget);
  // the memory that idle sessions may hold; how long an open waits for a session to come back
  // when they are all taken; how long a session may wait idle before it is closed. Past a
  // budget, the idle session used least recently is closed.
  std::int32_t sessions_per_database = 16;
  std::int32_t sessions_total = 64;
  std::int64_t idle_session_memory = std::int64_t{256} << 20;
  std::chrono::milliseconds acquire_timeout{10'000};
  std::chrono::milliseconds idle_timeout{60'000};
};

// Applies `options` to the process's data access layer.
void Configure(const Options& options);

}  // namespace kalvune::ado
