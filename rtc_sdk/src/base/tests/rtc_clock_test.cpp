#include "rtc_sdk/src/base/rtc_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tc = tavro::commons;
using tavro::testing::ManualRtcClock;

namespace {

TEST(ManualRtcClock, AdvanceFiresDueTimersInTimeOrderAtTheirDueTime) {
  ManualRtcClock clock(1000, 5000);
  std::vector<std::string> fired;
  auto every100 = clock.createTimer([&] { fired.push_back("p@" + std::to_string(clock.steadyMs())); }, 100, true);
  auto once250 = clock.createTimer([&] { fired.push_back("o@" + std::to_string(clock.wallMs())); }, 250, false);
  clock.advance(300);
  EXPECT_EQ(fired, (std::vector<std::string>{"p@1100", "p@1200", "o@5250", "p@1300"}));
  EXPECT_EQ(clock.steadyMs(), 1300u);
  EXPECT_EQ(clock.wallMs(), 5300u);
  EXPECT_EQ(clock.pendingTimers(), 1u);  // the one-shot is spent

  fired.clear();
  once250->schedule(50);  // re-armed from now
  clock.advance(50);
  EXPECT_EQ(fired, (std::vector<std::string>{"o@5350"}));
}

TEST(ManualRtcClock, CancelDestroyAndSelfDestructionStopATimer) {
  ManualRtcClock clock;
  int a = 0, b = 0, c = 0;
  auto ta = clock.createTimer([&] { ++a; }, 10, true);
  auto tb = clock.createTimer([&] { ++b; }, 10, true);
  std::unique_ptr<tc::timer_base> tc_;
  tc_ = clock.createTimer([&] { ++c; tc_.reset(); }, 10, true);
  clock.advance(10);
  ta->cancel();
  tb.reset();
  clock.advance(100);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualRtcClock, ATimerMadeByATaskFiresWithinTheSameStepAndOutlivingTheClockIsSafe) {
  std::unique_ptr<tc::timer_base> later;
  int inner = 0;
  {
    ManualRtcClock clock;
    auto outer = clock.createTimer([&] { later = clock.createTimer([&] { ++inner; }, 20, false); }, 10, false);
    clock.advance(30);
    EXPECT_EQ(inner, 1);
  }
  later->cancel();
  later.reset();  // after its clock went: no use after free under ASan
}

TEST(WorkerRtcClock, OneShotAndPeriodicTimersRunOnTheWorker) {
  tc::io_engine_factory factory = tc::create_io_engine_factory(tc::io_engine_factory::kEventEngine);
  tavro::base::BaseServiceWorker worker(&factory, "TavroServiceThread", 4, nullptr, nullptr);
  tavro::base::WorkerRtcClock clock(&worker);
  EXPECT_GT(clock.wallMs(), 1600000000000ULL);

  std::promise<void> once_done, periodic_done;
  std::atomic<int> once{0}, periodic{0};
  std::unique_ptr<tc::timer_base> t1, t2;
  ASSERT_EQ(worker.async_call([&] {
    t1 = clock.createTimer([&] { if (++once == 1) once_done.set_value(); }, 5, false);
    t2 = clock.createTimer([&] { if (++periodic == 3) periodic_done.set_value(); }, 5, true);
  }), 0);
  EXPECT_EQ(once_done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(periodic_done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(worker.async_call([&] { t1.reset(); t2.reset(); }), 0);
  worker.stop();
  EXPECT_EQ(once.load(), 1);
}

// On the worker's loop: made idle, resumed, three passes, paused by its own
// pass; resumed again, it runs once more.
TEST(WorkerRtcClock, AnOnDemandTimerPassesOnlyBetweenResumeAndPause) {
  tc::io_engine_factory factory = tc::create_io_engine_factory(tc::io_engine_factory::kEventEngine);
  tavro::base::BaseServiceWorker worker(&factory, "TavroServiceThread", 4, nullptr, nullptr);
  tavro::base::WorkerRtcClock clock(&worker);
  std::unique_ptr<tavro::base::OnDemandTimer> timer;
  std::atomic<int> passes{0};
  std::promise<void> paused, again;
  ASSERT_EQ(worker.async_call([&] {
    timer = std::make_unique<tavro::base::OnDemandTimer>(clock, 5, [&] {
      const int n = ++passes;
      if (n == 3) {
        timer->pause();
        paused.set_value();
      } else if (n == 4) {
        timer->pause();
        again.set_value();
      }
    });
  }), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(passes.load(), 0) << "made idle";
  ASSERT_EQ(worker.async_call([&] { timer->resume(); }), 0);
  ASSERT_EQ(paused.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(passes.load(), 3);
  ASSERT_EQ(worker.async_call([&] { timer->resume(); }), 0);
  ASSERT_EQ(again.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(worker.async_call([&] { timer.reset(); }), 0);
  worker.stop();
  EXPECT_EQ(passes.load(), 4);
}

TEST(WorkerRtcClock, WithoutAWorkerMakesNoTimer) {
  tavro::base::WorkerRtcClock clock(nullptr);
  EXPECT_EQ(clock.createTimer([] {}, 10, true), nullptr);
}

}  // namespace
