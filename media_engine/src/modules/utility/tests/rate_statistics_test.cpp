#include "modules/utility/interface/rate_statistics.h"

#include <gtest/gtest.h>

namespace TavroRTC {
namespace {

TEST(RateStatisticsTest, RatesOverTheWindow) {
  struct Row {
    const char* name;
    std::vector<std::pair<int64_t, uint64_t>> samples;  // time, bytes
    int64_t now;
    uint32_t rate;
  };
  const Row rows[] = {
      {"nothing", {}, 500, 0},
      {"one_sample_short_window", {{0, 1000}}, 998, 0},
      {"one_sample_full_window", {{0, 1000}}, 999, 8000},
      {"two_samples_two_ms", {{0, 1000}, {1, 1000}}, 1, 8000000},
      {"same_ms_shares_a_bucket", {{5, 500}, {5, 500}, {6, 1000}}, 6, 8000000},
      {"all_older_than_window", {{0, 1000}, {10, 1000}}, 2000, 0},
      // After a pause the window restarts at now - 999 with the sample in
      // its newest bucket, so one sample already spans the window.
      {"late_sample_dropped", {{0, 1000}, {1500, 1000}, {100, 5000}}, 1500, 8000},
      {"long_pause_restarts", {{0, 1000}, {5000, 1000}}, 5000, 8000},
      {"long_pause_then_gone", {{0, 1000}, {5000, 1000}}, 6000, 0},
  };
  for (const Row& row : rows) {
    RateStatistics stats(1000, 8000.0f);
    for (const auto& s : row.samples) stats.Update(s.second, s.first);
    EXPECT_EQ(row.rate, stats.Rate(row.now)) << row.name;
  }
}

TEST(RateStatisticsTest, SteadyStreamReadsTheSameOnceTheWindowIsFull) {
  RateStatistics stats(1000, 8000.0f);
  for (int64_t t = 0; t < 3000; ++t) {
    stats.Update(1000, t);
    if (t >= 999) {
      ASSERT_EQ(8000000u, stats.Rate(t)) << t;
    }
  }
  // The window empties once time moves on.
  EXPECT_EQ(0u, stats.Rate(10000));
}

TEST(RateStatisticsTest, TwoSecondWindowHalvesALoneSecond) {
  RateStatistics stats(2000, 8000.0f);
  for (int64_t t = 0; t < 1000; ++t) stats.Update(1000, t);
  EXPECT_EQ(4000000u, stats.Rate(1999));
}

}  // namespace
}  // namespace TavroRTC
