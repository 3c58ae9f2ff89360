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
    int threads, per_database, pool_per_database, pool_total;
  };
  auto with = [](auto change) {
    ServerSettings settings;
    change(settings);
    return settings;
  };
  const Case cases[] = {
      {"defaults on one core", {}, 1, 0, 4, 2, 2, 16},
      {"defaults on eight cores", {}, 8, 0, 16, 8, 8, 64},
      {"cores unknown", {}, 0, 0, 4, 2, 2, 16},
      {"descriptors for 536 sessions", {}, 2, 1624, 4, 2, 2, 536},
      {"descriptors for thousands", {}, 2, 1 << 20, 4, 2, 2, 2048},
      {"descriptors for fewer than the workers need", {}, 2, 1100, 4, 2, 2, 16},
      {"fewer connections leave more descriptors", with([](auto& s) { s.max_connections = 24; }), 2,
       1624, 4, 2, 2, 1536},
      {"one worker", with([](auto& s) { s.threads = 1; }), 8, 0, 1, 1, 1, 4},
      {"a share above the workers", with([](auto& s) {
         s.threads = 3;
         s.workers_per_database = 9;
       }),
       8, 0, 3, 3, 3, 12},
      {"pool sizes given", with([](auto& s) {
         s.pool_per_database = 5;
         s.pool_total = 7;
       }),
       2, 1 << 20, 4, 2, 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerSettings resolved = c.given.Resolved(c.cores, c.open_files);
    EXPECT_EQ(resolved.threads, c.threads);
    EXPECT_EQ(resolved.workers_per_database, c.per_database);
    EXPECT_EQ(resolved.pool_per_database, c.pool_per_database);
    EXPECT_EQ(resolved.pool_total, c.pool_total);
    const ServerSettings again = resolved.Resolved(c.cores + 6);
    EXPECT_EQ(again.threads, resolved.threads) << "resolving twice changed the workers";
    EXPECT_EQ(again.pool_total, resolved.pool_total);
  }
}

TEST(ServerSettingsTest, HandsTheDataAccessLayerItsOptions) {
  ServerSettings settings;
  settings.statement_timeout = std::chrono::milliseconds(1500);
  settings.pool_idle_timeout = std::chrono::milliseconds(200);
  settings.max_answer_bytes = 5000;
  const ado::Options options = settings.Resolved(2).DataAccessOptions();
  EXPECT_EQ(options.statement_ceiling, std::chrono::milliseconds(1500));
  EXPECT_EQ(options.idle_timeout, std::chrono::milliseconds(200));
  EXPECT_EQ(options.result_ceiling, 5000);
  EXPECT_EQ(options.sessions_per_database, 2);
  EXPECT_EQ(options.sessions_total, 16);
  EXPECT_EQ(options.acquire_timeout, ado::Options().acquire_timeout) << "left as the layer has it";
}

}  // namespace
}  // namespace kalvune::host
