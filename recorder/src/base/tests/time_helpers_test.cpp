#include "base/time_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "base/timer_manager.h"

namespace tavro {
namespace base {
namespace {

TEST(TimeText, ShapesAndTruncation) {
  struct row {
    const char* name;
    int (*fn)(char*, size_t);
    size_t size;
    const char* pattern;
  };
  const row rows[] = {
      {"utc full", Time2UTCStr, 32, "^[0-9]{17}$"},
      {"utc date only", Time2UTCStr, 16, "^[0-9]{14}$"},
      {"local hms", Time2LocalStr_hms, 100, "^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}$"},
      {"local hms no room for fraction", Time2LocalStr_hms, 13, "^[0-9]{2}:[0-9]{2}:[0-9]{2}$"},
      {"utc with slash", Time2UTCStrWithSlash, 32, "^[0-9]{14}_[0-9]{3}$"},
      {"utc ns", Time2UTCStrWithSlash_ns, 32, "^[0-9]{6}_[0-9]{9}/$"},
      {"local seconds", Time2UTCStr_s, 32,
       "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    char buf[128];
    std::memset(buf, 0, sizeof buf);
    EXPECT_GT(r.fn(buf, r.size), 0);
    EXPECT_TRUE(std::regex_match(buf, std::regex(r.pattern))) << buf;
  }
  char tiny[8];
  EXPECT_EQ(Time2UTCStr(tiny, sizeof tiny), 0);
}

TEST(TimeText, UtcMillisecondsToText) {
  struct row {
    int64_t ms;
    const char* text;
  };
  const row rows[] = {
      {0, "19700101000000000"},
      {1700000000123LL, "20231114221320123"},
      {951782400999LL, "20000229000000999"},  // leap day
  };
  for (const row& r : rows) {
    char buf[32];
    EXPECT_EQ(utc_ms_to_utc_str(r.ms, buf, sizeof buf), 17);
    EXPECT_STREQ(buf, r.text);
  }
}

TEST(Clocks, UtcClockFollowsTheTick) {
  const int64_t a = utc_now_ms();
  const int64_t b = tick_ms_to_utc_ms(tick_ms());
  EXPECT_LE(std::llabs(b - a), 2);
  // Seeded from the wall clock, so close to it unless the clock moved.
  EXPECT_LE(std::llabs(a - static_cast<int64_t>(now_ms())), 1000);

  char from_tick[32], now_text[32];
  tick_ms_to_utc_str(tick_ms(), from_tick, sizeof from_tick);
  Time2UTCStr(now_text, sizeof now_text);
  EXPECT_EQ(std::string(from_tick, 12), std::string(now_text, 12));  // same minute
}

TEST(Clocks, UnitsAgree) {
  const uint64_t us = tick_us();
  const uint64_t ms = tick_ms();
  EXPECT_GE(ms, us / 1000);
  EXPECT_LE(ms - us / 1000, 50u);
  EXPECT_EQ(static_cast<uint64_t>(tick_seconds()), tick_ms() / 1000);
  EXPECT_LE(now_ts() - static_cast<uint32_t>(now_ms() / 1000), 1u);
}

TEST(Clocks, AvsyncTypeChoosesTimestamp) {
  struct row {
    int sync_switch, type;
    uint64_t sync_ts, given_ts, expected;  // 0 expected: the current tick
  };
  const row rows[] = {
      {1, AVSYNC_V0, 5, 7, 7},
      {1, AVSYNC_V2, 5, 7, 5},
      {1, AVSYNC_V1, 5, 7, 5},
      {1, UNKNOWN_AVSYNC, 5, 7, 7},
      {0, AVSYNC_V2, 5, 7, 7},
      {0, AVSYNC_V2, 5, 0, 0},
  };
  for (const row& r : rows) {
    const uint64_t before = tick_ms();
    const uint64_t got = tick_ms_by_avsync_type(r.sync_switch, r.type, r.sync_ts, r.given_ts);
    if (r.expected != 0) {
      EXPECT_EQ(got, r.expected);
    } else {
      EXPECT_GE(got, before);
      EXPECT_LE(got, tick_ms());
    }
  }
}

// glibc starts its timer helper thread behind ThreadSanitizer's back, and
// the first allocation there crashes the sanitizer runtime.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "SIGEV_THREAD timers do not run under ThreadSanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

struct timer_probe {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  std::thread::id thread;
  uint64_t first_ms = 0;
};

void on_timer(void* arg) {
  auto* p = static_cast<timer_probe*>(arg);
  std::lock_guard<std::mutex> g(p->m);
  if (p->calls++ == 0) {
    p->thread = std::this_thread::get_id();
    p->first_ms = tick_ms();
  }
  p->cv.notify_all();
}

TEST(TimerManager, OneshotFiresOnceOnItsOwnThread) {
  SKIP_UNDER_TSAN();
  timer_probe probe;
  const uint64_t start = tick_ms();
  timer_t id = TimerManager::getOneshotTimer(100, on_timer, &probe);
  ASSERT_NE(id, nullptr);
  {
    std::unique_lock<std::mutex> lk(probe.m);
    ASSERT_TRUE(probe.cv.wait_for(lk, std::chrono::seconds(3), [&] { return probe.calls > 0; }));
    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_GE(probe.first_ms - start, 95u);
    EXPECT_LE(probe.first_ms - start, 1000u);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  {
    std::lock_guard<std::mutex> g(probe.m);
    EXPECT_EQ(probe.calls, 1);
  }
  TimerManager::releaseTimer(id);
  TimerManager::releaseTimer(nullptr);
}

TEST(TimerManager, IntervalRepeatsUntilReleased) {
  SKIP_UNDER_TSAN();
  timer_probe probe;
  timer_t id = TimerManager::getIntervalTimer(20, 20, on_timer, &probe);
  ASSERT_NE(id, nullptr);
  {
    std::unique_lock<std::mutex> lk(probe.m);
    ASSERT_TRUE(probe.cv.wait_for(lk, std::chrono::seconds(3), [&] { return probe.calls >= 3; }));
  }
  TimerManager::releaseTimer(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // let a last expiry finish
  int after_release;
  {
    std::lock_guard<std::mutex> g(probe.m);
    after_release = probe.calls;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> g(probe.m);
  EXPECT_EQ(probe.calls, after_release);
}

// A callback that is still running when its timer is released.
struct slow_probe {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  timer_t self = nullptr;
  std::atomic<bool> release_self{false};
};

void on_slow_timer(void* arg) {
  auto* p = static_cast<slow_probe*>(arg);
  if (p->entered.exchange(true)) return;
  if (p->release_self) {
    TimerManager::releaseTimer(p->self);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  p->finished = true;
}

TEST(TimerManager, ReleaseWaitsForTheCallbackInFlightAndACallbackMayReleaseItsOwnTimer) {
  SKIP_UNDER_TSAN();
  for (const bool self : {false, true}) {
    SCOPED_TRACE(self ? "released by its callback" : "released while its callback runs");
    auto probe = std::make_unique<slow_probe>();
    probe->release_self = self;
    timer_t id = TimerManager::getIntervalTimer(10, 10, on_slow_timer, probe.get());
    ASSERT_NE(id, nullptr);
    probe->self = id;
    const uint64_t start = tick_ms();
    while (!probe->entered && tick_ms() - start < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(probe->entered);
    if (self) {
      while (!probe->finished && tick_ms() - start < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(probe->finished);
    } else {
      TimerManager::releaseTimer(id);
      EXPECT_TRUE(probe->finished) << "release returned while the callback still ran";
    }
    // Later expiries must not reach the probe once it is gone.
    probe.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace
}  // namespace base
}  // namespace tavro
