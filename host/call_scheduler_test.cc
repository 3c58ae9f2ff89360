#include "host/call_scheduler.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <latch>

namespace kalvune::host {
namespace {

using namespace std::chrono_literals;
using Admission = CallScheduler::Admission;
namespace net = boost::asio;

// A call that holds its thread until released; every wait is bounded.
class Gate {
 public:
  std::function<void()> Call() {
    return [this] {
      started_.count_down();
      opened_.wait_for(10s);
    };
  }
  bool WaitStarted() { return started_future_.wait_for(10s) == std::future_status::ready; }
  void Open() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> opened_ = release_.get_future().share();
  std::latch started_{1};
  std::shared_future<void> started_future_ =
      std::async(std::launch::async, [this] { started_.wait(); }).share();
};

// A scheduler with one event loop, as `--io-threads 1` runs it.
class OneLoop {
 public:
  explicit OneLoop(Bulkheads::Limits limits, int running_looks = 10)
      : scheduler_({limits, running_looks}, {&loop_}) {
    scheduler_.Start();
  }

  CallScheduler& scheduler() { return scheduler_; }

  // Runs `work` as a handler of the loop, as a connection does, and answers what it answers.
  template <class Work>
  auto OnLoop(Work work) {
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    net::post(loop_, [task] { (*task)(); });
    return task->get_future();
  }

  // Submits a call of `database` from the loop; answers the thread that ran it and whether that
  // was the thread that ran the loop when the call was received.
  std::future<std::pair<std::thread::id, bool>> CallFromLoop(const std::string& database,
                                                             std::function<void()> work = {}) {
    auto ran = std::make_shared<std::promise<std::pair<std::thread::id, bool>>>();
    auto answer = ran->get_future();
    OnLoop([this, database, work, ran] {
      const std::thread::id loop_thread = std::this_thread::get_id();
      return scheduler_.Submit({database, "", database, [work, ran, loop_thread] {
                                  if (work) work();
                                  const std::thread::id here = std::this_thread::get_id();
                                  ran->set_value({here, here == loop_thread});
                                }});
    });
    return answer;
  }

 private:
  net::io_context loop_;
  net::executor_work_guard<net::io_context::executor_type> keep_running_ =
      net::make_work_guard(loop_);
  CallScheduler scheduler_;
};

TEST(CallScheduler, AQuickCallRunsOnTheLoopThreadThatReceivedIt) {
  OneLoop loop({.workers = 2, .workers_per_database = 2, .queue_per_database = 2});
  auto ran = loop.CallFromLoop("quick.db");
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ran.get().second) << "handed over to another thread";
}

// The first slow call of a database that was quick runs on the loop; the watchdog hands the loop
// to a worker, and the loop goes on serving while the call still runs.
TEST(CallScheduler, ACallThatOverrunsGivesItsLoopToAWorker) {
  OneLoop loop({.workers = 2, .workers_per_database = 2, .queue_per_database = 2});
  Gate locked;
  auto stalled = loop.CallFromLoop("locked.db", locked.Call());
  ASSERT_TRUE(locked.WaitStarted());

  auto served = loop.OnLoop([] { return std::this_thread::get_id(); });
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready)
      << "a call that does not end holds the only event loop";
  // While its call overruns, the database's next call goes to a worker, not to the loop.
  auto next = loop.CallFromLoop("locked.db");
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(next.get().second);

  locked.Open();
  ASSERT_EQ(stalled.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(stalled.get().second) << "it began on the loop thread, and ended there";
  // Another database is still quick, and runs on the loop's thread, whichever that is now.
  auto other = loop.CallFromLoop("other.db");
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(other.get().second);
}

// Another thread could not run the loop sooner than one that computes, so a call that computes
// (spins on its core, never waits) keeps its loop; unless it computes for many looks of the
// watchdog. A handler posted to the loop during such a call shows which: it runs during the call
// on another thread, or after it on the call's own.
TEST(CallScheduler, AComputingCallKeepsItsLoopUntilItRunsLong) {
  for (const auto& [running_looks, keeps] : {std::pair{1000, true}, std::pair{3, false}}) {
    SCOPED_TRACE(running_looks);
    OneLoop loop({.workers = 2, .workers_per_database = 2, .queue_per_database = 2}, running_looks);
    std::future<bool> ran_after_call;
    auto computed = loop.CallFromLoop("cpu.db", [&] {
      auto call_ended = std::make_shared<std::atomic<bool>>(false);
      ran_after_call = loop.OnLoop([call_ended] { return call_ended->load(); });
      // Computes for 40 ms when it keeps its loop; until its loop is served elsewhere (10 s at
      // most) when it gives it up.
      const auto end = std::chrono::steady_clock::now() + (keeps ? 40ms : 10s);
      while (std::chrono::steady_clock::now() < end) {
        if (!keeps && ran_after_call.wait_for(0s) == std::future_status::ready) break;
      }
      call_ended->store(true);
    });
    ASSERT_EQ(computed.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(ran_after_call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ran_after_call.get(), keeps);
  }
}

TEST(CallScheduler, ABusyBulkheadLeavesTheOtherWorkersToOtherDatabases) {
  CallScheduler scheduler({{.workers = 3, .workers_per_database = 1, .queue_per_database = 1}}, {});
  scheduler.Start();
  Gate locked;
  ASSERT_EQ(scheduler.Submit({"locked.db", "", "locked 1", locked.Call()}), Admission::kAccepted);
  ASSERT_TRUE(locked.WaitStarted());
  std::promise<void> second_ran;
  ASSERT_EQ(scheduler.Submit({"locked.db", "", "locked 2", [&] { second_ran.set_value(); }}),
            Admission::kAccepted);
  EXPECT_EQ(scheduler.Submit({"locked.db", "", "locked 3", [] {}}), Admission::kQueueFull)
      << "one running and one waiting is all the bulkhead takes";

  std::promise<void> other_ran;
  ASSERT_EQ(scheduler.Submit({"other.db", "", "other", [&] { other_ran.set_value(); }}),
            Admission::kAccepted);
  EXPECT_EQ(other_ran.get_future().wait_for(10s), std::future_status::ready);
  std::future<void> second = second_ran.get_future();
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout)
      << "a free worker must not take a second call of a full bulkhead";

  const std::vector<DatabaseLoad> load = scheduler.Load();
  ASSERT_EQ(load.size(), 1u);
  EXPECT_EQ(load[0].database, "locked.db");
  EXPECT_EQ(load[0].running, 1);
  EXPECT_EQ(load[0].queued, 1);

  locked.Open();
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
}

TEST(CallScheduler, DrainWaitsForTheCallsTakenAndNamesThoseUnfinishedAtItsDeadline) {
  CallScheduler scheduler({{.workers = 1, .workers_per_database = 1, .queue_per_database = 4}}, {});
  scheduler.Start();
  Gate slow;
  ASSERT_EQ(scheduler.Submit({"a", "", "GetUserZB on a", slow.Call()}), Admission::kAccepted);
  ASSERT_TRUE(slow.WaitStarted());
  ASSERT_EQ(scheduler.Submit({"b", "", "GetZBHTML on b", [] {}}), Admission::kAccepted);
  EXPECT_FALSE(scheduler.Drain(std::chrono::steady_clock::now() + 20ms));
  EXPECT_EQ(scheduler.UnfinishedCalls(),
            (std::vector<std::string>{"GetUserZB on a", "GetZBHTML on b"}));
  EXPECT_EQ(scheduler.Submit({"a", "", "late", [] {}}), Admission::kStopping);
  slow.Open();
  EXPECT_TRUE(scheduler.Drain(std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE(scheduler.UnfinishedCalls().empty());
}

}  // namespace
}  // namespace kalvune::host
