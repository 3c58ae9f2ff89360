#include "host/call_scheduler.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace kalvune::host {
namespace {

using namespace std::chrono_literals;
using Admission = CallScheduler::Admission;

// A call that holds its worker until released.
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

TEST(CallScheduler, ABusyBulkheadLeavesTheOtherWorkersToOtherDatabases) {
  CallScheduler scheduler({.workers = 3, .per_bulkhead = 1, .queue_per_bulkhead = 1});
  Gate locked;
  ASSERT_EQ(scheduler.Submit("locked.db", locked.Call()), Admission::kAccepted);
  ASSERT_TRUE(locked.WaitStarted());
  std::promise<void> second_ran;
  ASSERT_EQ(scheduler.Submit("locked.db", [&] { second_ran.set_value(); }), Admission::kAccepted);
  EXPECT_EQ(scheduler.Submit("locked.db", [] {}), Admission::kQueueFull)
      << "one running and one waiting is all the bulkhead takes";

  std::promise<void> other_ran;
  ASSERT_EQ(scheduler.Submit("other.db", [&] { other_ran.set_value(); }), Admission::kAccepted);
  EXPECT_EQ(other_ran.get_future().wait_for(10s), std::future_status::ready);
  std::future<void> second = second_ran.get_future();
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout)
      << "a free worker must not take a second call of a full bulkhead";

  const std::vector<CallScheduler::BulkheadLoad> load = scheduler.Load();
  ASSERT_EQ(load.size(), 1u);
  EXPECT_EQ(load[0].name, "locked.db");
  EXPECT_EQ(load[0].running, 1);
  EXPECT_EQ(load[0].queued, 1);

  locked.Open();
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
}

TEST(CallScheduler, DrainWaitsForTheCallsTakenUpToItsDeadline) {
  CallScheduler scheduler({.workers = 2, .per_bulkhead = 2, .queue_per_bulkhead = 4});
  Gate slow;
  ASSERT_EQ(scheduler.Submit("a", slow.Call()), Admission::kAccepted);
  ASSERT_TRUE(slow.WaitStarted());
  EXPECT_FALSE(scheduler.Drain(std::chrono::steady_clock::now() + 20ms));
  EXPECT_EQ(scheduler.Submit("a", [] {}), Admission::kStopping);
  slow.Open();
  EXPECT_TRUE(scheduler.Drain(std::chrono::steady_clock::now() + 10s));
}

}  // namespace
}  // namespace kalvune::host
