#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "media_engine/real_clock_run.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;

TEST(EventTest, ASetIsConsumedByOneWait) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->Set());
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(kEventSignaled, event->Wait(0));
  EXPECT_EQ(kEventTimeout, event->Wait(0));
  EXPECT_TRUE(event->Set());
  EXPECT_TRUE(event->Reset());
  EXPECT_EQ(kEventTimeout, event->Wait(0));
}

TEST(EventTest, AWaiterOnAnotherThreadIsWokenBySet) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  std::unique_ptr<EventWrapper> done(EventWrapper::Create());
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(
      [&] {
        EXPECT_EQ(kEventSignaled, event->Wait(kEventInfinite));
        done->Set();
        return false;
      },
      kNormalPriority, "event_waiter"));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  event->Set();
  EXPECT_EQ(kEventSignaled, done->Wait(10000));
  EXPECT_TRUE(thread->Stop());
}

// Timers on the fake clock: every deadline is checked exactly.
class FakeTimerTest : public ::testing::Test {
 protected:
  FakeTimerTest() : event_(EventWrapper::Create()) {}
  ~FakeTimerTest() override { event_->StopTimer(); }

  // The timer thread is parked at its next deadline.
  void Settle(uint64_t since) { ASSERT_TRUE(clock_.WaitForNewSleep(since, 1)); }
  // Advances 1 ms at a time and returns the offsets (from `origin`) at which
  // the event was found set.
  std::vector<int64_t> SignalsOver(int64_t ms, int64_t origin) {
    std::vector<int64_t> at;
    for (int64_t i = 0; i < ms; ++i) {
      clock_.AdvanceMs(1);
      EXPECT_TRUE(clock_.WaitForSleepers(1));
      if (event_->Wait(0) == kEventSignaled) at.push_back(clock_.NowMs() - origin);
    }
    return at;
  }

  ManualMediaClock clock_;
  std::unique_ptr<EventWrapper> event_;
};

TEST_F(FakeTimerTest, PeriodicTimerSignalsEveryPeriodAndStaysOnItsGrid) {
  const uint64_t since = ManualMediaClock::Registrations();
  const int64_t start = clock_.NowMs();
  ASSERT_TRUE(event_->StartTimer(true, 10));
  Settle(since);
  EXPECT_FALSE(event_->StartTimer(true, 10));  // a periodic timer cannot be re-tuned

  int signals = 0;
  for (int i = 0; i < 200; ++i) {  // 2 s
    clock_.AdvanceMs(10);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    signals += event_->Wait(0) == kEventSignaled;
  }
  EXPECT_EQ(200, signals);

  // The owner is slow for 35 ms: the next wait returns at once, and the
  // following deadlines are still start + n x 10 ms.
  clock_.AdvanceMs(35);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(kEventSignaled, event_->Wait(0));
  EXPECT_EQ(kEventTimeout, event_->Wait(0));
  const std::vector<int64_t> at = SignalsOver(44, start);
  EXPECT_EQ((std::vector<int64_t>{2040, 2050, 2060, 2070}), at);
}

// A rate whose period is no whole number of ms keeps its rate: 15 a second
// fire at 66.7, 133.3, 200 ms..., never on a 66 ms grid (15.15 a second).
TEST_F(FakeTimerTest, TimerAtARateFiresOnItsFractionalGridWithoutDrift) {
  const uint64_t since = ManualMediaClock::Registrations();
  const int64_t start = clock_.NowMs();
  EXPECT_FALSE(event_->StartTimerAtRate(0));
  ASSERT_TRUE(event_->StartTimerAtRate(15));
  Settle(since);
  EXPECT_FALSE(event_->StartTimerAtRate(30));  // a periodic timer cannot be re-tuned
  const std::vector<int64_t> at = SignalsOver(10000, start);
  ASSERT_EQ(150u, at.size());
  EXPECT_EQ((std::vector<int64_t>{67, 134, 200, 267}), std::vector<int64_t>(at.begin(), at.begin() + 4));
  EXPECT_EQ(10000, at.back());
}

TEST_F(FakeTimerTest, OneShotReArmedAfterFiftyFiresAtOneHundredFifty) {
  const int64_t start = clock_.NowMs();
  uint64_t since = ManualMediaClock::Registrations();
  ASSERT_TRUE(event_->StartTimer(false, 100));
  Settle(since);
  EXPECT_TRUE(SignalsOver(50, start).empty());
  since = ManualMediaClock::Registrations();
  ASSERT_TRUE(event_->StartTimer(false, 100));
  Settle(since);
  // Fires once, at 150; later deadlines do not set it again.
  EXPECT_EQ((std::vector<int64_t>{150}), SignalsOver(300, start));
}

TEST_F(FakeTimerTest, TimedWaitFollowsTheFakeClock) {
  EXPECT_EQ(kEventTimeout, event_->Wait(0));
  std::unique_ptr<EventWrapper> done(EventWrapper::Create());
  EventWaitResult result = kEventError;
  const uint64_t since = ManualMediaClock::Registrations();
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(
      [&] {
        result = event_->Wait(30);
        done->Set();
        return false;
      },
      kNormalPriority, "fake_waiter"));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  ASSERT_TRUE(clock_.WaitForNewSleep(since, 1));
  clock_.AdvanceMs(29);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.AdvanceMs(1);
  EXPECT_EQ(kEventSignaled, done->Wait(kEventInfinite));
  EXPECT_EQ(kEventTimeout, result);
  EXPECT_TRUE(thread->Stop());
}

TEST(EventTest, StopTimerWithoutTimerAndRestartAfterStop) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  EXPECT_TRUE(event->StopTimer());
  ASSERT_TRUE(event->StartTimer(true, 5));
  EXPECT_TRUE(event->StopTimer());
  ASSERT_TRUE(event->StartTimer(false, 5));
  EXPECT_TRUE(event->StopTimer());
}

// The real monotonic clock, measured with margin (a loaded machine may wake
// the waiter late, merging signals): never more signals than deadlines
// passed, and the rate is in the right range. The exact rules are checked
// on the fake clock above.
TEST(EventRealTimeTest, PeriodicTimerKeepsItsRateOnTheRealClock) {
  tavro::me_test::RunOnTheRealClock([] {
    std::unique_ptr<EventWrapper> event(EventWrapper::Create());
    const int64_t start = TickTime::MillisecondTimestamp();
    ASSERT_TRUE(event->StartTimer(true, 10));
    int signals = 0;
    while (TickTime::MillisecondTimestamp() - start < 1000) {
      if (event->Wait(20) == kEventSignaled) ++signals;
    }
    const int64_t elapsed = TickTime::MillisecondTimestamp() - start;
    EXPECT_TRUE(event->StopTimer());
    EXPECT_LE(signals, elapsed / 10 + 1);
    EXPECT_GE(signals, 50);
  });
}

int ThreadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// On the real clock the owner's waits keep the timer: no thread of its own
// wakes every period to set the event.
TEST(EventRealTimeTest, ATimerOnTheRealClockRunsWithoutAThreadOfItsOwn) {
  tavro::me_test::RunOnTheRealClock([] {
    std::unique_ptr<EventWrapper> event(EventWrapper::Create());
    const int threads = ThreadCount();
    ASSERT_TRUE(event->StartTimer(true, 10));
    EXPECT_EQ(threads, ThreadCount());
    EXPECT_EQ(kEventSignaled, event->Wait(kEventInfinite)) << "a wait without limit ends at the deadline";
    EXPECT_TRUE(event->StopTimer());

    // A one-shot fires once; re-armed, once more.
    ASSERT_TRUE(event->StartTimer(false, 20));
    EXPECT_EQ(kEventSignaled, event->Wait(5000));
    EXPECT_EQ(kEventTimeout, event->Wait(60));
    ASSERT_TRUE(event->StartTimer(false, 20));
    EXPECT_EQ(kEventSignaled, event->Wait(5000));
    EXPECT_TRUE(event->StopTimer());

    // A deadline that passed before a reset is dropped with it, as the set
    // a timer thread would have made.
    ASSERT_TRUE(event->StartTimer(true, 200));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(event->Reset());
    EXPECT_EQ(kEventTimeout, event->Wait(0));
    EXPECT_TRUE(event->StopTimer());
    EXPECT_EQ(kEventTimeout, event->Wait(250)) << "a stopped timer sets nothing";
  });
}

// A wait on the real clock looks again when another thread sets the event or
// starts its timer: a long wait ends at the set or at the timer's new
// deadline, whether that comes before the waiter sleeps or after.
TEST(EventRealTimeTest, AWaitOnTheRealClockTakesASetOrATimerStartedByAnotherThread) {
  tavro::me_test::RunOnTheRealClock([] {
    std::unique_ptr<EventWrapper> event(EventWrapper::Create());
    for (const bool by_timer : {true, false}) {
      for (int round = 0; round < 20; ++round) {
        std::thread other([&] {
          // Now before the waiter sleeps, now after it.
          if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (by_timer)
            EXPECT_TRUE(event->StartTimer(false, 1));
          else
            EXPECT_TRUE(event->Set());
        });
        const int64_t start = TickTime::MillisecondTimestamp();
        EXPECT_EQ(kEventSignaled, event->Wait(3000)) << (by_timer ? "timer" : "set") << ", round " << round;
        EXPECT_LT(TickTime::MillisecondTimestamp() - start, 1000) << (by_timer ? "timer" : "set") << ", round " << round;
        other.join();
        EXPECT_TRUE(event->StopTimer());
        EXPECT_EQ(kEventTimeout, event->Wait(0)) << "one signal per set or deadline";
      }
    }
  });
}

// At a rate, on the real clock: the k-th signal never comes before k/rate s
// (a whole-ms period of 66 ms would give the 15th at 990 ms); a late wake-up
// only makes a signal later.
TEST(EventRealTimeTest, ATimerAtARateKeepsItsFractionalGridOnTheRealClock) {
  tavro::me_test::RunOnTheRealClock([] {
    std::unique_ptr<EventWrapper> event(EventWrapper::Create());
    const int64_t start = TickTime::MicrosecondTimestamp();
    ASSERT_TRUE(event->StartTimerAtRate(15));
    for (int k = 1; k <= 15; ++k) {
      ASSERT_EQ(kEventSignaled, event->Wait(5000));
      EXPECT_GE(TickTime::MicrosecondTimestamp() - start, k * 1000000 / 15) << "signal " << k;
    }
    EXPECT_TRUE(event->StopTimer());
  });
}

}  // namespace
}  // namespace TavroRTC
