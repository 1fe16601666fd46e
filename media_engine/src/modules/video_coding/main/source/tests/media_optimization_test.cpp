// The frame dropper's bucket and drop pattern, the media optimiser's
// incoming frame rate and the protection state's FEC loss thresholds, on a
// manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/video_coding/main/source/frame_dropper.h"
#include "modules/video_coding/main/source/media_optimization.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using media_optimization::MediaOptimizer;

constexpr uint32_t kBytesPerKbit = 125;

TEST(FrameDropPolicy, DrainRemovesTargetOverFrameRate) {
  VCMFrameDropPolicy dropper;
  dropper.SetTargetRates(300.0f, 30.0f);
  dropper.AddFrame(100 * kBytesPerKbit, true);
  EXPECT_FLOAT_EQ(100.0f, dropper.BucketLevel());
  dropper.Drain(30.0f);
  EXPECT_FLOAT_EQ(90.0f, dropper.BucketLevel());
  dropper.Drain(0.0f);  // no rate, no drain
  EXPECT_FLOAT_EQ(90.0f, dropper.BucketLevel());
  for (int i = 0; i < 20; ++i) dropper.Drain(30.0f);
  EXPECT_FLOAT_EQ(0.0f, dropper.BucketLevel());  // never below empty
}

TEST(FrameDropPolicy, LargeDeltaFrameIsSpreadOverFifteenPictures) {
  VCMFrameDropPolicy dropper;
  dropper.SetTargetRates(300.0f, 30.0f);
  for (int i = 0; i < 5; ++i) dropper.AddFrame(5 * kBytesPerKbit, true);
  ASSERT_FLOAT_EQ(25.0f, dropper.BucketLevel());
  dropper.AddFrame(40 * kBytesPerKbit, true);
  EXPECT_FLOAT_EQ(25.0f, dropper.BucketLevel());  // nothing added at once
  EXPECT_EQ(15, dropper.SpreadCount());
  EXPECT_FLOAT_EQ(40.0f / 15.0f, dropper.SpreadShare());
  // Each drain leaks 10 kbit less the share; the spread ends after 15.
  dropper.AddFrame(300 * kBytesPerKbit, true);  // a second large one waits for the spread
  const float start = dropper.BucketLevel();
  for (int i = 0; i < 15; ++i) dropper.Drain(30.0f);
  EXPECT_EQ(0, dropper.SpreadCount());
  EXPECT_NEAR(start - 15 * (10.0f - 40.0f / 15.0f), dropper.BucketLevel(), 1e-3);
}

TEST(FrameDropPolicy, KeyFrameIsSpreadAndLaterKeyFrameDuringSpreadAddedAtOnce) {
  VCMFrameDropPolicy dropper;
  dropper.SetTargetRates(300.0f, 30.0f);
  dropper.AddFrame(30 * kBytesPerKbit, false);
  EXPECT_FLOAT_EQ(0.0f, dropper.BucketLevel());
  EXPECT_GT(dropper.SpreadCount(), 0);
  dropper.AddFrame(30 * kBytesPerKbit, false);
  EXPECT_FLOAT_EQ(30.0f, dropper.BucketLevel());
}

TEST(FrameDropPolicy, LoweringTheBitrateWithAFullBucketScalesTheLevel) {
  VCMFrameDropPolicy dropper;
  dropper.SetTargetRates(300.0f, 30.0f);
  dropper.AddFrame(400 * kBytesPerKbit, true);
  ASSERT_FLOAT_EQ(400.0f, dropper.BucketLevel());
  dropper.SetTargetRates(150.0f, 30.0f);
  EXPECT_FLOAT_EQ(200.0f, dropper.BucketLevel());
  EXPECT_FLOAT_EQ(75.0f, dropper.BucketWindow());
  dropper.SetTargetRates(300.0f, 30.0f);  // raising leaves it
  EXPECT_FLOAT_EQ(200.0f, dropper.BucketLevel());
  dropper.SetTargetRates(50.0f, 30.0f);
  EXPECT_FLOAT_EQ(200.0f * 50.0f / 300.0f, dropper.BucketLevel());
  dropper.AddFrame(400 * kBytesPerKbit, true);  // capped at 3 x target
  EXPECT_FLOAT_EQ(150.0f, dropper.BucketLevel());
}

// Fills the bucket with one frame, drains `drains` times at `rate`, then
// reads the decisions of `pictures` pictures as D (drop) and K (keep).
std::string DropPattern(uint32_t kbits, float rate, int drains, int pictures,
                        float* ratio = nullptr, float* alpha = nullptr) {
  VCMFrameDropPolicy dropper;
  dropper.SetTargetRates(300.0f, 30.0f);
  dropper.AddFrame(kbits * kBytesPerKbit, true);
  for (int i = 0; i < drains; ++i) dropper.Drain(rate);
  if (ratio) *ratio = dropper.DropRatio();
  if (alpha) *alpha = dropper.DropRatioAlpha();
  std::string pattern;
  for (int i = 0; i < pictures; ++i) pattern += dropper.ShouldDrop() ? 'D' : 'K';
  return pattern;
}

TEST(FrameDropPolicy, DropPatternFollowsTheDropRatio) {
  struct Case {
    const char* name;
    uint32_t kbits;
    float rate;
    int drains;
    float ratioLow, ratioHigh;
    float alpha;
    const char* pattern;
  };
  const Case cases[] = {
      // Far above 1.3 x window: the ratio climbs with factor 0.8 to 1 - 0.8^6.
      {"high ratio drops three keeps one", 800, 30.0f, 6, 0.73f, 0.75f, 0.8f, "DDDKDDDK"},
      // Just above the window: factor 0.9, 1 - 0.9^3.
      {"low ratio keeps three between drops", 180, 300.0f, 3, 0.27f, 0.28f, 0.9f, "DKKKDKKK"},
      // Never above the window.
      {"empty bucket never drops", 10, 30.0f, 6, 0.0f, 0.0f, 0.9f, "KKKKKKKK"},
  };
  for (const Case& c : cases) {
    float ratio = 0.0f, alpha = 0.0f;
    EXPECT_EQ(c.pattern, DropPattern(c.kbits, c.rate, c.drains, 8, &ratio, &alpha)) << c.name;
    EXPECT_GE(ratio, c.ratioLow) << c.name;
    EXPECT_LE(ratio, c.ratioHigh) << c.name;
    EXPECT_FLOAT_EQ(c.alpha, alpha) << c.name;
  }
}

TEST(FrameDropPolicy, DisabledNeverDropsAndIgnoresFrames) {
  VCMFrameDropPolicy dropper;
  dropper.SetTargetRates(300.0f, 30.0f);
  dropper.AddFrame(800 * kBytesPerKbit, true);
  for (int i = 0; i < 6; ++i) dropper.Drain(30.0f);
  dropper.Enable(false);
  const float level = dropper.BucketLevel();
  dropper.AddFrame(100 * kBytesPerKbit, true);
  dropper.Drain(30.0f);
  EXPECT_FLOAT_EQ(level, dropper.BucketLevel());
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(dropper.ShouldDrop()) << i;
}

TEST(FrameDropPolicy, DropsInARowAreLimitedByTheMaximumDropTime) {
  VCMFrameDropPolicy dropper(0.1f);  // 3 pictures at 30 fps
  dropper.SetTargetRates(300.0f, 30.0f);
  dropper.AddFrame(900 * kBytesPerKbit, true);
  for (int i = 0; i < 40; ++i) dropper.Drain(30.0f);  // ratio near its cap
  ASSERT_GT(dropper.DropRatio(), 0.95f);
  std::string pattern;
  for (int i = 0; i < 8; ++i) pattern += dropper.ShouldDrop() ? 'D' : 'K';
  EXPECT_EQ("DDDKDDDK", pattern);
}

class MediaOptimizerTest : public ::testing::Test {
 protected:
  MediaOptimizerTest() : clock_(1000000000), optimizer_(&clock_) {}
  SimulatedClock clock_;
  MediaOptimizer optimizer_;
};

TEST_F(MediaOptimizerTest, IncomingFrameRateNeedsTwoPicturesWithinTwoSeconds) {
  optimizer_.Reset();
  optimizer_.SetDropperEnabled(false);
  optimizer_.DropFrame();
  EXPECT_EQ(0u, optimizer_.IncomingFrameRate());  // no older entry
  clock_.AdvanceMs(40);
  optimizer_.DropFrame();
  EXPECT_EQ(25u, optimizer_.IncomingFrameRate());
  clock_.AdvanceMs(2100);
  optimizer_.DropFrame();
  EXPECT_EQ(25u, optimizer_.IncomingFrameRate());  // the older pictures are too old
  for (int i = 0; i < 10; ++i) {
    clock_.AdvanceMs(100);
    optimizer_.DropFrame();
  }
  EXPECT_EQ(10u, optimizer_.IncomingFrameRate());
}

TEST_F(MediaOptimizerTest, DropperFollowsTheEncodedSizesAtTheIncomingRate) {
  // 100 kbit/s at 10 fps: 10 kbit per picture; 20 kbit frames overflow.
  optimizer_.SetEncodingFigures(200000, 10.0f, 100000, 320, 180, 1, 1200);
  int drops = 0;
  for (int i = 0; i < 100; ++i) {
    clock_.AdvanceMs(100);
    if (optimizer_.DropFrame()) {
      ++drops;
      continue;
    }
    optimizer_.AddEncodedFrame(20 * kBytesPerKbit, 9000u * i, kVideoFrameDelta);
  }
  EXPECT_GT(drops, 30);
  EXPECT_LT(drops, 70);
  optimizer_.SetDropperEnabled(false);
  EXPECT_FALSE(optimizer_.DropFrame());
  EXPECT_FALSE(optimizer_.DropperEnabled());
}

TEST_F(MediaOptimizerTest, EncodedSamplesOfOneTimestampMergeAndAgeOut) {
  optimizer_.AddEncodedFrame(100, 1, kVideoFrameKey);
  optimizer_.AddEncodedFrame(50, 1, kVideoFrameKey);  // second stream of the same picture
  EXPECT_EQ(1u, optimizer_.EncodedSamples());
  clock_.AdvanceMs(10);
  optimizer_.AddEncodedFrame(100, 2, kVideoFrameDelta);
  EXPECT_EQ(2u, optimizer_.EncodedSamples());
  clock_.AdvanceMs(1001);
  optimizer_.AddEncodedFrame(100, 3, kVideoFrameDelta);
  EXPECT_EQ(1u, optimizer_.EncodedSamples());
}

TEST_F(MediaOptimizerTest, ProtectionModesAndFecLossThresholdCodes) {
  using namespace media_optimization;
  ProtectionState* state = optimizer_.Protection();
  EXPECT_EQ(kProtectionModeNone, state->Mode());
  EXPECT_TRUE(state->SetFecLossThresholds(20100000));  // no method: accepted
  optimizer_.SetProtection(false, true, 3);
  EXPECT_EQ(kProtectionModeNack, state->Mode());
  EXPECT_EQ(0u, state->MaxFecFrames());
  EXPECT_TRUE(state->SetFecLossThresholds(20100000));  // NACK: accepted, no effect
  optimizer_.SetProtection(true, true, 0);
  EXPECT_EQ(kProtectionModeNackFec, state->Mode());
  EXPECT_EQ(1u, state->MaxFecFrames());

  struct Case {
    int32_t code;
    bool accepted;
    float thresholds[4];
  };
  const Case cases[] = {
      {5101520, true, {0.05f, 0.10f, 0.15f, 0.20f}},
      {20100000, false, {0.05f, 0.10f, 0.15f, 0.20f}},  // 20 > 10: kept
      {100000000, false, {0.05f, 0.10f, 0.15f, 0.20f}},
      {0, true, {0.0f, 0.0f, 0.15f, 0.3f}},
      {99999999, true, {0.99f, 0.99f, 0.99f, 0.99f}},
      {30, true, {0.0f, 0.0f, 0.0f, 0.30f}},  // leading zeros implied
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted, state->SetFecLossThresholds(c.code)) << c.code;
    float t[4];
    ASSERT_TRUE(state->LossThresholds(t));
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.thresholds[i], t[i]) << c.code << " " << i;
  }
  // The same mode keeps the method and its thresholds; another replaces it.
  optimizer_.SetProtection(true, true, 2);
  float t[4];
  ASSERT_TRUE(state->LossThresholds(t));
  EXPECT_FLOAT_EQ(0.30f, t[3]);
  EXPECT_EQ(2u, state->MaxFecFrames());
  optimizer_.SetProtection(true, false, 1);
  EXPECT_EQ(kProtectionModeFec, state->Mode());
  ASSERT_TRUE(state->LossThresholds(t));
  EXPECT_FLOAT_EQ(0.3f, t[3]);
  EXPECT_FLOAT_EQ(0.15f, t[2]);
  optimizer_.SetProtection(false, false, 1);
  EXPECT_EQ(kProtectionModeNone, state->Mode());
  EXPECT_FALSE(state->LossThresholds(t));
}

}  // namespace
}  // namespace TavroRTC
