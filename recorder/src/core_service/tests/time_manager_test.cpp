#include "core_service/time_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/time_helpers.h"
#include "core_service/tests/manual_clock.h"

namespace tavro {
namespace recording {
namespace {

TEST(TimeManagerTest, BaseTimeIsOneDayBelowTheClockFromTwentyDaysOn) {
  struct Case {
    uint64_t clock_ms;
    uint64_t base_ms;
  };
  const Case cases[] = {
      {0, 0},
      {86400000, 0},
      {1727999999, 0},
      {1728000000, 1641600000},
      {5000000000ULL, 4913600000ULL},
  };
  for (const Case& c : cases) {
    ManualClock clock(c.clock_ms);
    time_manager tm(clock);
    EXPECT_EQ(c.base_ms, tm.get_base_time()) << "clock " << c.clock_ms;
    // Reading the time base again later does not move it.
    clock.Advance(100000);
    EXPECT_EQ(c.base_ms, tm.get_base_time()) << "clock " << c.clock_ms;
  }
}

TEST(TimeManagerTest, FirstNonZeroFetchFixesTheTimeLogUntilReset) {
  ManualClock clock(5000);
  time_manager tm(clock);

  EXPECT_EQ(0u, tm.fetch_time_log(0));  // 0 leaves it unset
  EXPECT_EQ(1000u, tm.fetch_time_log(1000));
  EXPECT_EQ(1000u, tm.fetch_time_log(2000));
  EXPECT_EQ(1000u, tm.fetch_time_log(0));

  tm.reset_time_log();
  EXPECT_EQ(3000u, tm.fetch_time_log(3000));
  EXPECT_EQ(3000u, tm.fetch_time_log(4000));
}

TEST(TimeManagerTest, ProcessInstanceKeepsTimesAboveItsBase) {
  time_manager* tm = time_manager::Get();
  ASSERT_NE(nullptr, tm);
  EXPECT_EQ(tm, time_manager::Get());
  const uint64_t now = tavro::base::tick_ms();
  const uint64_t base = tm->get_base_time();
  // Either the clock was young at start-up (no base) or we stay a day above it.
  EXPECT_TRUE(base == 0 || now - base >= time_manager::kBaseTimeMarginMs) << base;
}

TEST(TimeManagerTest, RacingWritersAllSeeTheFirstWrite) {
  for (int round = 0; round < 20; ++round) {
    ManualClock clock;
    time_manager tm(clock);
    std::atomic<bool> go{false};
    std::vector<unsigned long> seen(4);
    std::vector<std::thread> writers;
    for (size_t i = 0; i < seen.size(); ++i) {
      writers.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        seen[i] = tm.fetch_time_log(1000 + i);
      });
    }
    go.store(true);
    for (auto& t : writers) t.join();
    for (unsigned long v : seen) EXPECT_EQ(seen[0], v);
    EXPECT_GE(seen[0], 1000u);
    EXPECT_LT(seen[0], 1000u + seen.size());
  }
}

}  // namespace
}  // namespace recording
}  // namespace tavro
