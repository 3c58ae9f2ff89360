// Options: how the data access layer runs, in one place, as LevelDB's Options. Every default is
// written here and nowhere else, brought into range once (SanitizeOptions), and handed to what
// uses it: the session pool at its making (SessionPool), the statement and result ceilings.
//
//   ado::Options options;                      // the defaults
//   options.statement_ceiling = std::chrono::seconds(10);
//   ado::Configure(options);                   // the process's data access layer runs with them
//
// A host fills in what its own settings say and leaves the rest as it stands here.
#pragma once

#include <chrono>
#include <cstdint>

namespace kalvune::ado {

struct Options {
  // The longest a statement may run (or wait for a lock) when its command sets no timeout
  // (statement_ceiling.h); at least 1 ms.
  std::chrono::milliseconds statement_ceiling{30'000};
  // The most that a client-side cursor may hold of a statement's rows (result_ceiling.h); at
  // least 64 KiB.
  std::int64_t result_ceiling = std::int64_t{1} << 30;

  // The session pool (session_pool.h): sessions of one database and in all, held or idle (each
  // holds a descriptor: its database file or its socket, so the total is a descriptor budget);
  // the memory that idle sessions may hold; how long an open waits for a session to come back
  // when they are all taken; how long a session may wait idle before it is closed. Past a
  // budget, the idle session used least recently is closed. Counts and times at least 1.
  std::int32_t sessions_per_database = 16;
  std::int32_t sessions_total = 64;
  std::int64_t idle_session_memory = std::int64_t{256} << 20;
  std::chrono::milliseconds acquire_timeout{10'000};
  std::chrono::milliseconds idle_timeout{60'000};

  // The most reads of a call that are sent to a database ahead of their turn, together with the
  // call's first read, where the provider can (read_forecasts.h: PostgreSQL); 0: none. Each is
  // kept, with its answer, until its turn.
  std::int32_t reads_sent_ahead = 64;
};

// `options` with every value brought into its range (the least each field's comment names).
Options SanitizeOptions(const Options& options);

// Hands `options`, sanitized, to the process's data access layer: its session pool and its
// statement and result ceilings. Answers the options that it ran with until now, which a caller
// that configures for a while (a server, a test) hands back when it is done.
Options Configure(const Options& options);
// The sanitized options that the process's data access layer runs with.
Options ConfiguredOptions();

}  // namespace kalvune::ado
