// Frame delay, jitter estimate and RTT filter.
#include <gtest/gtest.h>

#include "modules/video_coding/main/source/frame_delay_tracker.h"
#include "modules/video_coding/main/source/jitter_estimator.h"
#include "modules/video_coding/main/source/rtt_filter.h"

namespace TavroRTC {
namespace {

TEST(FrameDelayTracker, ForwardWrapAndReordering) {
  VCMFrameDelayTracker tracker(1000);
  int64_t delay = -1;
  EXPECT_TRUE(tracker.Measure(4294967040u, &delay, 1000));
  EXPECT_EQ(0, delay);
  // 512 ticks across the wrap: 5.7 ms, rounded to 6.
  EXPECT_TRUE(tracker.Measure(256, &delay, 1010));
  EXPECT_EQ(6u, tracker.TimestampDiffMs());
  EXPECT_EQ(4, delay);
  // An older frame is reordering and keeps the reference.
  EXPECT_FALSE(tracker.Measure(100, &delay, 1020));
  EXPECT_EQ(0, delay);
  EXPECT_FALSE(tracker.Measure(4294967000u, &delay, 1020));
  EXPECT_TRUE(tracker.Measure(256 + 9000, &delay, 1110));
  EXPECT_EQ(100u, tracker.TimestampDiffMs());
  EXPECT_EQ(0, delay);
}

TEST(RttFilter, SamplesAreCappedAndLeadingZerosIgnored) {
  RttFilter filter;
  filter.Update(0);
  filter.Update(0);
  EXPECT_EQ(0u, filter.MaxRttMs());
  filter.Update(5000);
  EXPECT_EQ(3000u, filter.MaxRttMs());
  EXPECT_DOUBLE_EQ(3000.0, filter.AverageRttMs());
}

TEST(RttFilter, FiveSamplesFarAboveReplaceAverageAndMaximum) {
  RttFilter filter;
  for (int i = 0; i < 30; ++i) filter.Update(100);
  EXPECT_EQ(100u, filter.MaxRttMs());
  const uint32_t jump[] = {400, 420, 410, 430, 440};
  for (int i = 0; i < 4; ++i) {
    filter.Update(jump[i]);
    EXPECT_NEAR(100.0, filter.AverageRttMs(), 1e-9) << i;  // rejected so far
  }
  filter.Update(jump[4]);
  EXPECT_EQ(440u, filter.MaxRttMs());
  EXPECT_DOUBLE_EQ((400 + 420 + 410 + 430 + 440) / 5.0, filter.AverageRttMs());
}

TEST(JitterEstimator, ZeroAndFirstFramesOnlyPrime) {
  VCMJitterEstimator estimator;
  const double slope = estimator.slope();
  estimator.UpdateEstimate(50, 0);
  EXPECT_DOUBLE_EQ(500.0, estimator.average_frame_size());
  estimator.UpdateEstimate(50, 1000);
  EXPECT_DOUBLE_EQ(slope, estimator.slope());
  EXPECT_DOUBLE_EQ(0.0, estimator.offset());
  EXPECT_DOUBLE_EQ(4.0, estimator.noise_variance());
}

TEST(JitterEstimator, KeyFrameMovesVarianceNotAverageAndNextDeltaLeavesTheModel) {
  VCMJitterEstimator estimator;
  for (int i = 0; i < 40; ++i) estimator.UpdateEstimate(i % 2 ? 3 : -3, 2000 + (i % 3) * 10);
  const double average = estimator.average_frame_size();
  const double variance = estimator.frame_size_variance();
  estimator.UpdateEstimate(30, 20000);
  EXPECT_DOUBLE_EQ(average, estimator.average_frame_size());
  EXPECT_GT(estimator.frame_size_variance(), variance);
  const double slope = estimator.slope();
  const double offset = estimator.offset();
  estimator.UpdateEstimate(-30, 2000);  // delta far below -0.25 x maximum
  EXPECT_DOUBLE_EQ(slope, estimator.slope());
  EXPECT_DOUBLE_EQ(offset, estimator.offset());
}

TEST(JitterEstimator, RttCountsFromTheThirdRetransmittedFrameAndEstimateIsCapped) {
  VCMJitterEstimator estimator;
  for (int i = 0; i < 40; ++i) estimator.UpdateEstimate(i % 2 ? 10 : -10, 1500);
  estimator.UpdateRtt(200);
  const uint32_t base = estimator.JitterEstimateMs(1.0);
  estimator.FrameNacked();
  estimator.FrameNacked();
  EXPECT_EQ(base, estimator.JitterEstimateMs(1.0));
  estimator.FrameNacked();
  EXPECT_EQ(base + 200, estimator.JitterEstimateMs(1.0));
  estimator.ResetNackCount();
  EXPECT_EQ(base, estimator.JitterEstimateMs(1.0));

  // Huge delays with huge frames: never above 10000 + 10 ms.
  VCMJitterEstimator wild;
  for (int i = 0; i < 200; ++i) wild.UpdateEstimate(i % 2 ? 90000 : 0, i % 2 ? 3000000 : 100);
  EXPECT_LE(wild.JitterEstimateMs(1.0), 10010u);
}

}  // namespace
}  // namespace TavroRTC
