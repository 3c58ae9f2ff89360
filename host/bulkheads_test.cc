/*
 * Checks Bulkheads through its public calls alone, with no threads. Each test submits calls as an
 * event loop thread or not, plays the worker by taking calls with NextForWorker, and ends them
 * with Finished. It then checks the decisions, the counts and the order in which waiting calls
 * start. Every call's body is empty, so only the bookkeeping is tested.
 */
#include "host/bulkheads.h"

#include <gtest/gtest.h>

namespace kalvune::host {
namespace {

using namespace std::chrono_literals;
using Decision = Bulkheads::Decision;

// A call of `database` for `tenant`, described by `name`, or by the database when `name` is empty;
// the order tests read which call started from these descriptions.
Call CallOf(const std::string& database, const std::string& name = "",
            const std::string& tenant = "") {
  return {database, tenant, name.empty() ? database : name, [] {}};
}

TEST(BulkheadsTest, DecidesWhereEachCallRuns) {
  // Three workers, two per database, one waiting per database: the table fills a's share, then a's
  // queue, then the total, so each of the four decisions shows up.
  Bulkheads bulkheads({.workers = 3, .workers_per_database = 2, .queue_per_database = 1});
  struct Step {
    const char* database;
    bool here_possible;
    Decision decision;
  };
  const Step steps[] = {
      {"a", true, Decision::kRunHere},       // quick and room: on the loop thread
      {"a", false, Decision::kRunOnWorker},  // room, but not received on a loop thread
      {"a", true, Decision::kWait},          // its database's share is taken
      {"a", true, Decision::kRefuse},        // and one already waits
      {"b", true, Decision::kRunHere},       // another database has room of its own
      {"c", true, Decision::kWait},          // every call's room is taken
  };
  for (const Step& step : steps) {
    Call call = CallOf(step.database);
    EXPECT_EQ(bulkheads.Submit(std::move(call), step.here_possible), step.decision)
        << step.database;
  }
  // Running are a's two and b's one; admitted adds a's waiting call and c's, which waits because
  // all three workers are taken.
  EXPECT_EQ(bulkheads.running(), 3);
  EXPECT_EQ(bulkheads.admitted(), 5);
  ASSERT_TRUE(bulkheads.WorkForWorkers()) << "the call for a worker holds its room already";
  EXPECT_EQ(bulkheads.NextForWorker()->database, "a");
  EXPECT_FALSE(bulkheads.WorkForWorkers()) << "no room for the calls that wait";

  bulkheads.Finished(CallOf("b"), 100us, false, false);
  ASSERT_TRUE(bulkheads.WorkForWorkers());
  EXPECT_EQ(bulkheads.NextForWorker()->database, "c") << "a's share is still taken";
  // Ending one a call frees a share of a, so a's waiting call starts; after it nothing waits,
  // which is why the next NextForWorker answers none.
  bulkheads.Finished(CallOf("a"), 100us, false, false);
  EXPECT_EQ(bulkheads.NextForWorker()->database, "a");
  EXPECT_FALSE(bulkheads.NextForWorker());
}

TEST(BulkheadsTest, ADatabaseWhoseCallsAreSlowGoesToTheWorkersUntilItIsQuickAgain) {
  Bulkheads bulkheads({.workers = 4, .workers_per_database = 4, .queue_per_database = 4});
  // Submits one call of db as a loop thread, takes it as a worker would when it is sent there, and
  // ends it after 100 µs with `waited` set, so that its time counts; it answers where the call was
  // sent.
  auto decision = [&](bool finish_first = true) {
    Call call = CallOf("db");
    const Decision decided = bulkheads.Submit(std::move(call), true);
    if (decided == Decision::kRunOnWorker) bulkheads.NextForWorker();
    if (finish_first) bulkheads.Finished(CallOf("db"), 100us, true, false);
    return decided;
  };
  EXPECT_EQ(decision(), Decision::kRunHere) << "a database starts out quick";

  // A call overruns on its loop: while it runs, the database's calls go to the workers.
  Call overrunning = CallOf("db");
  // This call is never ended while it is marked overrunning, so the next call goes to a worker
  // even though the recent average is quick.
  ASSERT_EQ(bulkheads.Submit(std::move(overrunning), true), Decision::kRunHere);
  bulkheads.Overrunning("db");
  EXPECT_EQ(decision(), Decision::kRunOnWorker);
  // It ends after 30 s (a lock): counted as eight quick-call limits, not as 30 s.
  bulkheads.Finished(CallOf("db"), 30s, true, true);
  // The overrun has ended, but it raised the average at once instead of weighing an eighth, so the
  // next call still goes to a worker.
  EXPECT_EQ(decision(), Decision::kRunOnWorker);

  // Each 100 µs call that follows weighs an eighth, so the average falls call by call. The loop
  // counts the calls until one runs here again. It stops at 100, so a database that never turns
  // quick fails the test instead of hanging it.
  int calls_until_quick = 1;
  while (decision() != Decision::kRunHere && calls_until_quick < 100) ++calls_until_quick;
  EXPECT_GT(calls_until_quick, 1);
  EXPECT_LT(calls_until_quick, 30) << "one slow call kept the database slow for too long";
}

TEST(BulkheadsTest, OnlyCallsThatWaitedInTheKernelCountTheirTime) {
  Bulkheads bulkheads({.workers = 4, .workers_per_database = 4, .queue_per_database = 4});
  // Like the lambda above, but with the time and the kernel-wait flag given, so only they decide
  // how each call counts.
  auto run = [&](const std::string& database, std::chrono::nanoseconds took, bool waited) {
    Call call = CallOf(database);
    const Decision decided = bulkheads.Submit(std::move(call), true);
    if (decided == Decision::kRunOnWorker) bulkheads.NextForWorker();
    bulkheads.Finished(CallOf(database), took, waited, false);
    return decided;
  };
  // A busy machine stretches calls that never wait: their database stays on the loops.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(run("computes.db", 50ms, false), Decision::kRunHere);
  // A database whose calls wait for a server, 3 ms each, goes to the workers.
  std::vector<Decision> decisions;
  // The average starts at 0, so the first 3 ms call runs here. If each call moves the average an
  // eighth of the way toward 3 ms, it reaches about 1.0 ms after three calls and about 2.1 ms
  // after nine. That is past 2 ms, so the last call goes to a worker.
  for (int i = 0; i < 20; ++i) decisions.push_back(run("server.db", 3ms, true));
  EXPECT_EQ(decisions.front(), Decision::kRunHere);
  EXPECT_EQ(decisions.back(), Decision::kRunOnWorker);
}

TEST(BulkheadsTest, DatabasesWithWaitingCallsTakeTurns) {
  // One worker and one call per database, so waiting calls start one at a time and their order
  // shows the turns.
  Bulkheads bulkheads({.workers = 1, .workers_per_database = 1, .queue_per_database = 8});
  Call first = CallOf("x", "x0");
  // x0 holds the only room, so every call after it waits: three in a's queue, two in b's and one
  // in c's, all within the queue of 8.
  ASSERT_EQ(bulkheads.Submit(std::move(first), true), Decision::kRunHere);
  for (const char* name : {"a1", "a2", "b1", "a3", "c1", "b2"}) {
    Call call = CallOf(std::string(1, name[0]), name);
    ASSERT_EQ(bulkheads.Submit(std::move(call), true), Decision::kWait);
  }
  EXPECT_EQ(bulkheads.WaitingCalls().size(), 6u);
  std::string order;
  std::string finished = "x";
  // Each round ends the call started last, starting with x0, which frees the single room; then it
  // takes the next waiting call. When none is left, the last end leaves nothing admitted.
  while (true) {
    bulkheads.Finished(CallOf(finished), 1ms, false, false);
    const std::optional<Call> next = bulkheads.NextForWorker();
    if (!next) break;
    order += next->description + " ";
    finished = next->database;
  }
  // a, b and c first waited in that order, so they take turns in that order. Once c and then b
  // have no call left, a3 is the only one left.
  EXPECT_EQ(order, "a1 b1 c1 a2 b2 a3 ");
  EXPECT_EQ(bulkheads.admitted(), 0);
}

// A call of a database and a tenant, as "database/tenant": submitted, with what Submit decides, or
// finished, with the waiting calls that start once it ends ("" when none).
struct TenantStep {
  std::string call;
  // True to end one call of this database and tenant; false to submit one.
  bool finish;
  // What Submit must answer; read only for a submitted step.
  Decision decision;
  std::string started;
};
TenantStep Submitted(const std::string& call, Decision decision) {
  return {call, false, decision, ""};
}
TenantStep Finished(const std::string& call, const std::string& started) {
  return {call, true, Decision::kRunHere, started};
}

struct TenantCase {
  const char* name;
  int calls_per_database;
  int calls_per_tenant;
  std::vector<TenantStep> steps;
};

class BulkheadsTenantTest : public testing::TestWithParam<TenantCase> {};

TEST_P(BulkheadsTenantTest, ACallStartsWhenItsDatabaseAndItsTenantHaveRoom) {
  const TenantCase& c = GetParam();
  // Workers (8) and the queue (2) are fixed, so only the two limits of the case bound which calls
  // start.
  Bulkheads bulkheads({.workers = 8,
                       .workers_per_database = c.calls_per_database,
                       .queue_per_database = 2,
                       .calls_per_tenant = c.calls_per_tenant});
  // Splits "a/t1" into database a and tenant t1, and keeps the whole text as the description that
  // the steps compare.
  auto call_of = [](const std::string& call) {
    const std::size_t slash = call.find('/');
    return CallOf(call.substr(0, slash), call, call.substr(slash + 1));
  };
  for (const TenantStep& step : c.steps) {
    if (!step.finish) {
      Call call = call_of(step.call);
      EXPECT_EQ(bulkheads.Submit(std::move(call), true), step.decision) << step.call;
      continue;
    }
    // Ending a call frees room in both its database and its tenant. The loop then takes every call
    // that may now start, not just the first. Each call taken this way holds its room until a
    // later step ends a call like it.
    bulkheads.Finished(call_of(step.call), 1ms, false, false);
    std::string started;
    while (const std::optional<Call> next = bulkheads.NextForWorker()) {
      started += (started.empty() ? "" : " ") + next->description;
    }
    EXPECT_EQ(started, step.started) << "after " << step.call << " finished";
  }
}

// In OneTenantOnTwoDatabases, b/t1 waits though b is empty, because t1's one call runs on a.
// Ending a/t2 frees room on a only and starts nothing. Ending a/t1 frees t1, so b/t1 starts. The
// last lambda names each case.
INSTANTIATE_TEST_SUITE_P(
    Cases, BulkheadsTenantTest,
    testing::Values(
        TenantCase{"TwoTenantsOnOneDatabase",
                   4,
                   1,
                   {Submitted("a/t1", Decision::kRunHere), Submitted("a/t1", Decision::kWait),
                    Submitted("a/t2", Decision::kRunHere),  // not held back by t1's waiting call
                    Finished("a/t1", "a/t1")}},
        TenantCase{"OneTenantOnTwoDatabases",
                   2,
                   1,
                   {Submitted("a/t1", Decision::kRunHere), Submitted("b/t1", Decision::kWait),
                    Submitted("a/t2", Decision::kRunHere), Finished("a/t2", ""),
                    Finished("a/t1", "b/t1")}},
        TenantCase{"TheLimitReachedThenFreed",
                   4,
                   2,
                   {Submitted("a/t1", Decision::kRunHere), Submitted("b/t1", Decision::kRunHere),
                    Submitted("c/t1", Decision::kWait), Submitted("c/t1", Decision::kWait),
                    Submitted("c/t1", Decision::kRefuse),  // c's queue is full
                    Submitted("c/t2", Decision::kRunHere), Finished("b/t1", "c/t1"),
                    Finished("c/t2", ""), Finished("a/t1", "c/t1")}},
        TenantCase{"AnotherTenantsCallFreesTheDatabase",
                   2,
                   2,
                   {Submitted("a/t1", Decision::kRunHere), Submitted("a/t2", Decision::kRunHere),
                    Submitted("a/t1", Decision::kWait), Finished("a/t2", "a/t1")}},
        TenantCase{"AWaitingCallWhoseTenantIsFullLetsTheNextPass",
                   2,
                   1,
                   {Submitted("a/t1", Decision::kRunHere), Submitted("a/t2", Decision::kRunHere),
                    Submitted("a/t1", Decision::kWait), Submitted("a/t3", Decision::kWait),
                    Finished("a/t2", "a/t3"), Finished("a/t1", "a/t1")}},
        TenantCase{"NoShareOfItsOwnAsToday",
                   2,
                   0,
                   {Submitted("a/t1", Decision::kRunHere), Submitted("a/t1", Decision::kRunHere),
                    Submitted("a/t1", Decision::kWait), Submitted("b/t1", Decision::kRunHere),
                    Finished("a/t1", "a/t1")}}),
    [](const testing::TestParamInfo<TenantCase>& info) { return info.param.name; });

TEST(BulkheadsTest, LoadListsOnlyDatabasesWithCalls) {
  // One call per database: the second a waits and b runs. Ending b leaves b with no call, so Load
  // lists a alone, with its running call and its waiting one.
  Bulkheads bulkheads({.workers = 2, .workers_per_database = 1, .queue_per_database = 2});
  for (const char* database : {"a", "a", "b"}) {
    Call call = CallOf(database);
    bulkheads.Submit(std::move(call), true);
  }
  bulkheads.Finished(CallOf("b"), 1ms, false, false);
  const std::vector<DatabaseLoad> load = bulkheads.Load();
  ASSERT_EQ(load.size(), 1u);
  EXPECT_EQ(load[0].database, "a");
  EXPECT_EQ(load[0].running, 1);
  EXPECT_EQ(load[0].queued, 1);
}

}  // namespace
}  // namespace kalvune::host
