// Decode timing: delay steps, caps and hints, the extrapolator's wrap and
// reset, and the decode-time filter.
#include <gtest/gtest.h>

#include "modules/video_coding/main/source/decode_time_filter.h"
#include "modules/video_coding/main/source/timing.h"

namespace TavroRTC {
namespace {

TEST(VCMTiming, DelayMovesAtMost100MsPerSecondOfRtpTime) {
  SimulatedClock clock(1000000000);
  VCMTiming timing(&clock);
  timing.SetJitterDelayMs(20);
  EXPECT_EQ(20u, timing.CurrentDelayMs());  // first jitter value taken directly
  timing.MoveCurrentDelay(90000);
  EXPECT_EQ(30u, timing.CurrentDelayMs());  // 20 + render delay 10
  timing.SetJitterDelayMs(500);
  timing.MoveCurrentDelay(180000);
  EXPECT_EQ(130u, timing.CurrentDelayMs());
  timing.MoveCurrentDelay(225000);
  EXPECT_EQ(180u, timing.CurrentDelayMs());
  timing.MoveCurrentDelay(225000 + 50);  // a step below 1 ms moves nothing
  EXPECT_EQ(180u, timing.CurrentDelayMs());
  // Across the 32-bit wrap the step follows the unwrapped distance.
  VCMTiming wrap(&clock);
  wrap.SetJitterDelayMs(20);
  wrap.MoveCurrentDelay(0xFFFFFFF0u);
  EXPECT_EQ(30u, wrap.CurrentDelayMs());
  wrap.SetJitterDelayMs(500);
  wrap.MoveCurrentDelay(45000 - 0x10);
  EXPECT_EQ(80u, wrap.CurrentDelayMs());
}

TEST(VCMTiming, TargetIsCappedAndFollowsARecentHint) {
  SimulatedClock clock(1000000000);
  VCMTiming timing(&clock);
  timing.SetJitterDelayMs(20000);
  EXPECT_EQ(10000u, timing.TargetDelayMs());
  timing.SetJitterDelayMs(2000);
  timing.SetDelayHint(0, 1000);  // the first figure gates
  EXPECT_EQ(2010u, timing.TargetDelayMs());
  timing.SetDelayHint(5, 1000);
  clock.AdvanceMs(2000);
  EXPECT_EQ(1060u + 10u, timing.TargetDelayMs());
  clock.AdvanceMs(1000);
  EXPECT_EQ(2010u, timing.TargetDelayMs());
  timing.SetMinPlayoutDelay(3000);
  EXPECT_EQ(3000u, timing.TargetDelayMs());
}

TEST(TimestampExtrapolator, FollowsTheStreamAcrossTheWrapAndResetsAfterAPause) {
  SimulatedClock clock(1000000000);
  VCMTiming timing(&clock);
  uint32_t timestamp = 0xFFFFFFFFu - 90000;
  int64_t previous = -1;
  for (int i = 0; i < 90; ++i) {
    timing.AddTimestampSample(timestamp, clock.TimeInMilliseconds());
    const int64_t local = timing.RenderTimeOf(timestamp, clock.TimeInMilliseconds());
    EXPECT_GT(local, previous) << i;
    EXPECT_NEAR(clock.TimeInMilliseconds(), local, 2) << i;
    previous = local;
    timestamp += 3000;
    clock.AdvanceMs(33);
    if (i % 3 == 0) clock.AdvanceMs(1);
  }
  // 10 s of silence: the next sample starts a new line at its own time.
  clock.AdvanceMs(10001);
  timestamp += 5000000;
  timing.AddTimestampSample(timestamp, clock.TimeInMilliseconds());
  EXPECT_EQ(clock.TimeInMilliseconds(), timing.RenderTimeOf(timestamp, 0));
  EXPECT_EQ(clock.TimeInMilliseconds() + 300, timing.RenderTimeOf(timestamp + 27000, 0));
}

TEST(VCMDecodeTimeFilter, IgnoresFiveSamplesThenKeepsTheTenSecondMaximum) {
  VCMDecodeTimeFilter filter;
  int64_t now = 1000;
  for (int i = 0; i < 5; ++i) {
    filter.AddDecodeTime(now - 50, now);
    EXPECT_EQ(0, filter.MaxDecodeTimeMs());
    now += 100;
  }
  filter.AddDecodeTime(now - 30, now);
  EXPECT_EQ(30, filter.MaxDecodeTimeMs());
  now += 500;
  filter.AddDecodeTime(now - 80, now);
  EXPECT_EQ(80, filter.MaxDecodeTimeMs());
  for (int s = 0; s < 9; ++s) {
    now += 1000;
    filter.AddDecodeTime(now - 10, now);
    EXPECT_EQ(80, filter.MaxDecodeTimeMs()) << s;
  }
  now += 3000;
  filter.AddDecodeTime(now - 10, now);
  EXPECT_EQ(10, filter.MaxDecodeTimeMs());
}

}  // namespace
}  // namespace TavroRTC
