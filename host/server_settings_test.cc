/*
 * Checks ServerSettings::Resolved against a table of named cases. Each result is resolved a second
 * time with other cores and descriptor limits to show that resolved values stay fixed. Two smaller
 * tests cover the clamp on calls per tenant and that data access options other than the derived
 * ones pass through unchanged.
 */
#include "host/server_settings.h"

#include <gtest/gtest.h>

namespace kalvune::host {
namespace {

TEST(ServerSettingsTest, ResolvedFillsInWhatDependsOnOtherSettings) {
  struct Case {
    const char* name;
    ServerSettings given;
    unsigned cores;
    long open_files;
    int workers, workers_per_database, sessions_per_database, sessions_total;
  };
  auto with = [](auto change) {
    ServerSettings settings;
    change(settings);
    return settings;
  };
  // With open_files 0 the descriptor budget is negative, so sessions_total is 4 × workers: 256 for
  // 64, and 384 for the 96 that 48 cores give. 1624 − 1024 − 64 leaves 536, or 1536 with 24
  // connections. 1100 leaves only 12, under 256, and 1 << 20 is capped at 2,048. The default pool
  // of 16 is under half of 64, so it is the share. Four workers give min(16, 2) = 2; one worker
  // gives max(1, 0) = 1.
  const Case cases[] = {
      // Workers are many and cheap; a database's calls at once follow its pool, not the cores.
      {"defaults on one core", {}, 1, 0, 64, 16, 16, 256},
      {"defaults on eight cores", {}, 8, 0, 64, 16, 16, 256},
      {"defaults on 48 cores", {}, 48, 0, 96, 16, 16, 384},
      {"cores unknown", {}, 0, 0, 64, 16, 16, 256},
      {"descriptors for 536 sessions", {}, 2, 1624, 64, 16, 16, 536},
      {"descriptors for thousands", {}, 2, 1 << 20, 64, 16, 16, 2048},
      {"descriptors for fewer than the workers need", {}, 2, 1100, 64, 16, 16, 256},
      {"fewer connections leave more descriptors", with([](auto& s) { s.max_connections = 24; }), 2,
       1624, 64, 16, 16, 1536},
      {"a smaller pool takes fewer calls at once",
       with([](auto& s) { s.data_access.sessions_per_database = 4; }), 2, 0, 64, 4, 4, 256},
      {"a larger pool takes more calls at once",
       with([](auto& s) { s.data_access.sessions_per_database = 24; }), 2, 0, 64, 24, 24, 256},
      {"a share given sizes the pool", with([](auto& s) { s.workers_per_database = 40; }), 2, 0, 64,
       40, 40, 256},
      {"a pool beyond half the workers", with([](auto& s) {
         // The share is min(40, 8 / 2) = 4, the given pool of 40 is kept, and sessions_total is 4
         // × 8 = 32.
         s.workers = 8;
         s.data_access.sessions_per_database = 40;
       }),
       2, 0, 8, 4, 40, 32},
      {"few workers keep half for other databases", with([](auto& s) { s.workers = 4; }), 8, 0, 4,
       2, 2, 16},
      {"one worker", with([](auto& s) { s.workers = 1; }), 8, 0, 1, 1, 1, 4},
      {"a share above the workers", with([](auto& s) {
         // The share of 9 is cut to the 3 workers, and the pool, left at 0, takes that share.
         s.workers = 3;
         s.workers_per_database = 9;
       }),
       8, 0, 3, 3, 3, 12},
      {"pool sizes given", with([](auto& s) {
         // Both given sizes are kept; the share follows the pool at min(5, 32) = 5.
         s.data_access.sessions_per_database = 5;
         s.data_access.sessions_total = 7;
       }),
       2, 1 << 20, 64, 5, 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerSettings resolved = c.given.Resolved(c.cores, c.open_files);
    EXPECT_EQ(resolved.workers, c.workers);
    EXPECT_EQ(resolved.workers_per_database, c.workers_per_database);
    EXPECT_EQ(resolved.data_access.sessions_per_database, c.sessions_per_database);
    EXPECT_EQ(resolved.data_access.sessions_total, c.sessions_total);
    // After the first pass every value here is nonzero, so new cores and limits must not change
    // it.
    const ServerSettings again = resolved.Resolved(c.cores + 6, c.open_files * 2);
    EXPECT_EQ(again.workers, resolved.workers) << "resolving twice changed the workers";
    EXPECT_EQ(again.data_access.sessions_total, resolved.data_access.sessions_total);
  }
}

TEST(ServerSettingsTest, ATenantsShareIsBoundByTheWorkers) {
  const struct {
    int calls_per_tenant, resolved;
  } cases[] = {
      {0, 0},   // no share of its own: the workers bound a tenant
      {-3, 0},  // as none
      {3, 3},
      {20, 8},  // never more than the workers
  };
  for (const auto& c : cases) {
    ServerSettings settings;
    settings.workers = 8;
    settings.calls_per_tenant = c.calls_per_tenant;
    // With workers fixed at 8, the cores read by the default argument do not affect the clamp to
    // [0, 8].
    EXPECT_EQ(settings.Resolved().calls_per_tenant, c.resolved) << c.calls_per_tenant;
  }
}

// The data access options that the host does not derive are the layer's own, written once.
TEST(ServerSettingsTest, HoldsTheDataAccessLayersOptionsAndDerivesOnlyWhatIsLeftAt0) {
  ServerSettings settings;
  settings.data_access.statement_ceiling = std::chrono::milliseconds(1500);
  settings.data_access.idle_timeout = std::chrono::milliseconds(200);
  settings.max_answer_bytes = 5000;
  const ado::Options options = settings.Resolved(2, 0).data_access;
  EXPECT_EQ(options.statement_ceiling, std::chrono::milliseconds(1500));
  EXPECT_EQ(options.idle_timeout, std::chrono::milliseconds(200));
  EXPECT_EQ(options.result_ceiling, 5000) << "derived from the largest answer";
  EXPECT_EQ(options.sessions_per_database, ado::Options().sessions_per_database)
      << "the layer's own, and the database's share of the workers";
  // 4 × 64 workers, since open_files 0 leaves no descriptor budget.
  EXPECT_EQ(options.sessions_total, 256);
  EXPECT_EQ(options.acquire_timeout, ado::Options().acquire_timeout) << "left as the layer has it";
  EXPECT_EQ(options.idle_session_memory, ado::Options().idle_session_memory);

  settings.data_access.result_ceiling = 1 << 20;
  EXPECT_EQ(settings.Resolved(2, 0).data_access.result_ceiling, 1 << 20) << "given, so kept";
}

}  // namespace
}  // namespace kalvune::host
