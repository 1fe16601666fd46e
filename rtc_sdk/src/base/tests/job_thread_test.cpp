#include "rtc_sdk/src/base/job_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"

namespace tc = tavro::commons;
using namespace std::chrono;

namespace {

using tc::testing::Gate;

class JobThreadTest : public tc::testing::LogFileTest {
 protected:
  JobThreadTest() : LogFileTest("rtc_job_thread_test") {}
  // Runs a last job and waits for it, so everything pushed before has run.
  static void drain(tc::async_task& task) {
    std::promise<void> done;
    task.push_back([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(seconds(5)), std::future_status::ready);
  }
  // Starts the task and holds it in a first job until `gate` opens.
  static void start_held(tc::async_task& task, Gate& gate) {
    ASSERT_TRUE(task.start());
    task.push_back([&gate] { gate.block(); });
    gate.wait_entered();
  }
  // A job that notes its name in `ran` when it runs.
  static std::function<void()> named(std::vector<std::string>& ran, const std::string& name) {
    return [&ran, name] { ran.push_back(name); };
  }
};

const char kGraceful[] = "async task worker thread exited gracefully";
const char kDeadLock[] = "!!DEAD LOCKED detected in async task!";

TEST_F(JobThreadTest, JobsRunInPushOrderOnOneNamedThread) {
  tc::async_task task("RtcEngineNotificationThread");
  ASSERT_TRUE(task.start());
  std::vector<int> order;
  std::vector<std::thread::id> ids;
  std::string name;
  task.push_back([&name] {
    char buf[32] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    name = buf;
  });
  for (int i = 0; i < 200; ++i)
    task.push_back([i, &order, &ids] {
      order.push_back(i);
      ids.push_back(std::this_thread::get_id());
    });
  // A second start on a running thread changes nothing.
  ASSERT_TRUE(task.start());
  drain(task);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  for (auto id : ids) EXPECT_EQ(id, ids.front());
  EXPECT_NE(ids.front(), std::this_thread::get_id());
  // Longer names are cut to what the kernel keeps rather than refused.
  EXPECT_EQ(name, "RtcEngineNotifi");
}

TEST_F(JobThreadTest, JobsPushedBeforeStartNeverRun) {
  tc::async_task task("job_before");
  std::atomic<int> ran{0};
  task.push_back([&ran] { ++ran; });
  task.push_back([&ran] { ++ran; });
  EXPECT_EQ(task.pending(), 2u);
  ASSERT_TRUE(task.start());
  drain(task);
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(JobThreadTest, FullListDropsOldestPendingJobAndCountsIt) {
  std::atomic<uint64_t> now{1000};
  std::unique_ptr<tc::async_task> owned(new tc::async_task("job_full", [&now] { return now.load(); }));
  tc::async_task& task = *owned;
  ASSERT_TRUE(task.start());
  Gate gate;
  task.push_back([&gate] { gate.block(); });
  gate.wait_entered();
  tc::perf_counter_data first;
  task.get_perf_counter_data(first);  // the blocking job was taken
  EXPECT_EQ(first.taken, 1u);

  std::vector<int> ran;
  for (int i = 0; i < 1001; ++i) task.push_back([i, &ran] { ran.push_back(i); });
  EXPECT_EQ(task.pending(), 1001u);  // capacity + 1 before anything is dropped
  now = 1040;
  std::promise<void> last;
  task.push_back([&ran, &last] {
    ran.push_back(1001);
    last.set_value();
  });
  EXPECT_EQ(task.pending(), 1001u);

  tc::perf_counter_data counters;
  task.get_perf_counter_data(counters);
  EXPECT_EQ(counters.waiting, 1001u);
  EXPECT_EQ(counters.taken, 1u);  // the dropped job
  EXPECT_EQ(counters.mean_wait_ms, 40u);
  EXPECT_EQ(counters.max_wait_ms, 40u);
  // Counted and said, never dropped in silence.
  EXPECT_EQ(task.dropped(), 1u);
  EXPECT_EQ(log_count("async task job_full full (1000 jobs): its oldest job dropped"), 1);

  gate.open();
  // A drain job pushed now would itself push out an old job.
  ASSERT_EQ(last.get_future().wait_for(seconds(5)), std::future_status::ready);
  ASSERT_EQ(ran.size(), 1001u);
  EXPECT_EQ(ran.front(), 1);
  EXPECT_EQ(ran.back(), 1001);
  // And said once more at its end, in all.
  owned.reset();
  EXPECT_EQ(log_count("async task job_full: 1 jobs dropped for want of room in all"), 1);
}

// A kept job takes no room and is never dropped: a full list drops its oldest
// job that is not kept, however many kept ones are older or come after.
TEST_F(JobThreadTest, AKeptJobIsNeverDroppedAndTakesNoRoom) {
  tc::async_task task("job_kept");
  task.set_capacity(3);
  Gate gate;
  start_held(task, gate);
  std::vector<std::string> ran;
  auto job = [&ran](const std::string& name) { return named(ran, name); };
  task.push_back(job("K0"), true);
  task.push_back(job("d0"));
  task.push_back(job("d1"));
  task.push_back(job("K1"), true);
  task.push_back(job("d2"));
  task.push_back(job("d3"));  // capacity + 1 droppable ones
  EXPECT_EQ(task.dropped(), 0u);
  task.push_back(job("d4"));  // drops d0, not the older K0
  EXPECT_EQ(task.dropped(), 1u);
  for (const char* name : {"K2", "K3", "K4"}) task.push_back(job(name), true);
  EXPECT_EQ(task.dropped(), 1u);
  EXPECT_EQ(task.pending(), 9u);

  std::promise<void> last;
  task.push_back([&last] { last.set_value(); }, true);
  gate.open();
  ASSERT_EQ(last.get_future().wait_for(seconds(5)), std::future_status::ready);
  EXPECT_EQ(ran, (std::vector<std::string>{"K0", "d1", "K1", "d2", "d3", "d4", "K2", "K3", "K4"}));
}

// A latest-only job replaces the pending one of its key, which never runs,
// and takes its turn after the jobs pushed meanwhile; other keys and plain
// jobs are untouched, and however many keys wait none takes room.
TEST_F(JobThreadTest, ALatestOnlyJobReplacesThePendingOneOfItsKey) {
  tc::async_task task("job_latest");
  task.set_capacity(1);
  Gate gate;
  start_held(task, gate);
  std::vector<std::string> ran;
  auto job = [&ran](const std::string& name) { return named(ran, name); };
  task.push_latest("a", job("a1"));
  task.push_latest("b", job("b1"));
  task.push_back(job("K"), true);
  task.push_latest("a", job("a2"));
  task.push_back(job("d"));
  task.push_latest("a", job("a3"));
  task.push_latest("c", job("c1"));
  EXPECT_EQ(task.pending(), 5u);
  EXPECT_EQ(task.replaced(), 2u);
  EXPECT_EQ(task.dropped(), 0u);

  std::promise<void> last;
  task.push_back([&last] { last.set_value(); }, true);
  gate.open();
  ASSERT_EQ(last.get_future().wait_for(seconds(5)), std::future_status::ready);
  EXPECT_EQ(ran, (std::vector<std::string>{"b1", "K", "d", "a3", "c1"}));
  // Once run, a key starts anew.
  std::promise<void> again;
  task.push_latest("a", [&again] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(seconds(5)), std::future_status::ready);
  EXPECT_EQ(task.replaced(), 2u);
}

TEST_F(JobThreadTest, PerfCountersReportWaitsAndResetOnRead) {
  std::atomic<uint64_t> now{5000};
  tc::async_task task("job_perf", [&now] { return now.load(); });
  ASSERT_TRUE(task.start());
  Gate gate;
  task.push_back([&gate] { gate.block(); });
  gate.wait_entered();
  tc::perf_counter_data skip;
  task.get_perf_counter_data(skip);

  task.push_back([] {});  // pushed at 5000
  now = 5010;
  task.push_back([] {});  // pushed at 5010
  now = 5030;             // waits: 30 and 20
  gate.open();
  drain(task);            // the drain job itself waits ~0

  tc::perf_counter_data c;
  ASSERT_TRUE(task.get_perf_counter_data(c));
  EXPECT_EQ(c.waiting, 0u);
  EXPECT_EQ(c.taken, 3u);
  EXPECT_EQ(c.mean_wait_ms, 50u / 3u);
  EXPECT_EQ(c.max_wait_ms, 30u);
  EXPECT_EQ(task.last_pop_ts(), 5030u);

  ASSERT_TRUE(task.get_perf_counter_data(c));
  EXPECT_EQ(c.taken, 0u);
  EXPECT_EQ(c.mean_wait_ms, 0u);
  EXPECT_EQ(c.max_wait_ms, 0u);
}

TEST_F(JobThreadTest, UnboundedCapacityKeepsEveryJob) {
  tc::async_task task("job_unbounded");
  task.set_capacity(0);
  for (int i = 0; i < 1500; ++i) task.push_back([] {});
  EXPECT_EQ(task.pending(), 1500u);
  task.clear();
  EXPECT_EQ(task.pending(), 0u);
}

TEST_F(JobThreadTest, WaitingStopOnIdleThreadJoinsAtOnceAndCanRestart) {
  tc::async_task task("job_idle");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(task.start());
    std::atomic<int> ran{0};
    task.push_back([&ran] { ++ran; });
    drain(task);
    EXPECT_EQ(ran.load(), 1);
    auto t0 = steady_clock::now();
    task.stop(true);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 500);
    EXPECT_FALSE(task.has_thread());
    EXPECT_EQ(log_count(kGraceful), round + 1);
  }
  EXPECT_EQ(log_count(kDeadLock), 0);
}

TEST_F(JobThreadTest, StopWithoutWaitReturnsAndLeavesPendingJobsUnrun) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto exited = std::make_shared<std::promise<void>>();
  Gate gate;
  {
    tc::async_task task("job_nowait");
    ASSERT_TRUE(task.start());
    task.push_back([&gate, exited] {
      gate.block();
      // Runs on the detached thread after the owner is gone.
      exited->set_value();
    });
    gate.wait_entered();
    for (int i = 0; i < 5; ++i) task.push_back([ran] { ++*ran; });
    auto t0 = steady_clock::now();
    task.stop(false);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 500);
    EXPECT_FALSE(task.has_thread());
  }
  EXPECT_EQ(log_count("async task notify worker thread to exit and return"), 1);
  gate.open();
  ASSERT_EQ(exited->get_future().wait_for(seconds(5)), std::future_status::ready);
  std::this_thread::sleep_for(milliseconds(50));  // let the detached thread leave
  EXPECT_EQ(ran->load(), 0);
}

TEST_F(JobThreadTest, WaitingStopDetachesThreadStuckInAJob) {
  tc::async_task::stop_timeouts timeouts;
  timeouts.deadlock_ms = 200;
  timeouts.poll_ms = 20;
  auto after = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::promise<void>>();
  Gate gate;
  tc::async_task task("job_stuck", tc::monotonic_ms, timeouts);
  ASSERT_TRUE(task.start());
  task.push_back([&gate, finished] {
    gate.block();
    finished->set_value();
  });
  gate.wait_entered();
  task.push_back([after] { ++*after; });

  auto t0 = steady_clock::now();
  task.stop(true);
  auto took = duration_cast<milliseconds>(steady_clock::now() - t0).count();
  EXPECT_GE(took, 200);
  EXPECT_LT(took, 1500);
  EXPECT_FALSE(task.has_thread());
  EXPECT_EQ(log_count(kDeadLock), 1);
  EXPECT_EQ(log_count(kGraceful), 0);

  // The detached thread finishes its job with the shared data and leaves.
  gate.open();
  ASSERT_EQ(finished->get_future().wait_for(seconds(5)), std::future_status::ready);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(after->load(), 0);
}

TEST_F(JobThreadTest, RestartAfterDetachRunsJobsOnlyOnTheNewThread) {
  tc::async_task task("job_restart");
  ASSERT_TRUE(task.start());
  Gate gate;
  std::thread::id old_id;
  auto old_left = std::make_shared<std::promise<void>>();
  task.push_back([&gate, &old_id, old_left] {
    old_id = std::this_thread::get_id();
    gate.block();
    old_left->set_value();
  });
  gate.wait_entered();
  task.stop(false);  // the old thread stays inside its job

  ASSERT_TRUE(task.start());
  std::vector<std::thread::id> ids;
  for (int i = 0; i < 20; ++i) task.push_back([&ids] { ids.push_back(std::this_thread::get_id()); });
  drain(task);
  gate.open();
  ASSERT_EQ(old_left->get_future().wait_for(seconds(5)), std::future_status::ready);
  for (int i = 0; i < 20; ++i) task.push_back([&ids] { ids.push_back(std::this_thread::get_id()); });
  drain(task);
  ASSERT_EQ(ids.size(), 40u);  // none dropped by a second thread contending for jobs
  for (auto id : ids) EXPECT_NE(id, old_id);
  EXPECT_EQ(log_count("ignore async task due to try_lock failed"), 0);
  task.stop(true);
  std::this_thread::sleep_for(milliseconds(20));  // the detached thread leaves
}

TEST_F(JobThreadTest, JoinWaitsForTheRunningJob) {
  tc::async_task task("job_join");
  ASSERT_TRUE(task.start());
  std::atomic<bool> done{false};
  std::promise<void> entered;
  task.push_back([&done, &entered] {
    entered.set_value();
    std::this_thread::sleep_for(milliseconds(100));
    done = true;
  });
  entered.get_future().wait();
  task.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(task.has_thread());
  EXPECT_EQ(log_count(kGraceful), 1);
}

}  // namespace
