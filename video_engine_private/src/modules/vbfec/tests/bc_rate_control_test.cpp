#include <gtest/gtest.h>

#include <vector>

#include "media_engine/fake_back_channel.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/vbfec/bc_rate_rules.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeBcEngineConfig;
using tavro::me_test::ScopedTraceCapture;

TEST(BcRateRulesTest, LowRoundTripRiseByDelayGrowth) {
  struct Case {
    int64_t d;
    int32_t next;
  };
  for (const Case& c : {Case{20, 1030}, Case{40, 1016}, Case{60, 1013}, Case{80, 1000}}) {
    EXPECT_EQ(c.next, bc_rules::RiseOnLowRtt(1000, c.d)) << c.d;
  }
}

TEST(BcRateRulesTest, FecLevelFromLoss) {
  struct Case {
    double loss;
    int32_t target;
    bool fec_mode;
    int level;
    int quality;
    int32_t send_rate;
  };
  const Case cases[] = {
      {0.0005, 900, true, 0, 5, 900}, {0.02, 900, true, 0, 1, 900},  {0.12, 900, true, 3, 0, 675},
      {0.2, 900, true, 2, 0, 600},    {0.5, 900, true, 1, 0, 450},   {0.5, 100, true, 0, 0, 100},
      {0.12, 900, false, 0, 0, 900},
  };
  for (const Case& c : cases) {
    const bc_rules::FecChoice f = bc_rules::FecFromLoss(c.loss, c.target, c.fec_mode);
    EXPECT_EQ(c.level, f.level) << c.loss << " " << c.target;
    EXPECT_EQ(c.quality, f.quality) << c.loss;
    EXPECT_EQ(c.send_rate, f.send_rate) << c.loss << " " << c.target;
  }
}

TEST(BcRateRulesTest, AudioBitrateSteps) {
  struct Case {
    bool calm;
    int32_t target;
    int32_t video;
    bool force;
    bc_rules::AudioState before;
    int32_t after;
    bool below_minimum;
  };
  const Case cases[] = {
      {false, 400, 400, false, {100000, false}, 104000, false},  // smoothed rise
      {false, 400, 400, false, {-1, false}, 70000, true},        // from no limit: capped
      {false, 400, 400, true, {140000, false}, 70000, true},     // forced
      {false, 100, 400, false, {60000, false}, 61000, false},    // floor 70000, smoothed
      {true, 0, 0, false, {100000, false}, 70000, false},        // calm without target
      {true, 400, 0, false, {100000, false}, 110000, false},
      {true, 400, 0, false, {150000, false}, -1, false},
  };
  for (const Case& c : cases) {
    bc_rules::AudioState state = c.before;
    bc_rules::AudioRateStep(c.calm, c.target, c.video, c.force, &state);
    EXPECT_EQ(c.after, state.bitrate) << c.before.bitrate << " " << c.calm << " " << c.force;
    EXPECT_EQ(c.below_minimum, state.below_minimum) << c.before.bitrate;
  }
}

class BcRateControlTest : public ::testing::Test {
 protected:
  BcRateControlTest() : clock_(50000000000), config_(0), bc_(&config_, &clock_) {}
  SimulatedClock clock_;
  FakeBcEngineConfig config_;
  BcManager bc_;
};

TEST_F(BcRateControlTest, StartValuesOutsideLive) {
  EXPECT_FLOAT_EQ(20.0f, bc_.GetPacingMultiplier());
  EXPECT_EQ(0, bc_.GetFecLevel());
  EXPECT_EQ(0, bc_.GetPacingTarget());
  EXPECT_EQ(0, bc_.GetSendTargetBitRate());
  BcStatistics stats;
  for (int32_t& v : stats.value) v = 99;
  bc_.GetStatistics(stats);
  EXPECT_EQ(0, stats.value[0]);
  EXPECT_EQ(0, stats.value[5]);
  EXPECT_TRUE(config_.audio_targets.empty());  // no audio control outside live
}

TEST_F(BcRateControlTest, LivePacingMultiplierClimbsFromTen) {
  config_.mode = 1;
  EXPECT_FLOAT_EQ(0.98f * 10.0f + 0.2f, bc_.GetPacingMultiplier());
}

TEST_F(BcRateControlTest, PacingTargetTakesAnActualRateHeldAboveItFor5s) {
  bc_.SetActualSendRate(500000);
  EXPECT_EQ(0, bc_.GetPacingTarget());
  clock_.AdvanceMs(5000);
  EXPECT_EQ(0, bc_.GetPacingTarget());
  clock_.AdvanceMs(1);
  EXPECT_EQ(500, bc_.GetPacingTarget());
}

TEST_F(BcRateControlTest, FrameSentLongAfterItsSlotWarns) {
  ScopedTraceCapture capture;
  bc_.OnEncoderStatus(0, (uint64_t{1} << 32) | 7, false);
  clock_.AdvanceMs(1200);
  bc_.OnFrameSent(7);
  clock_.AdvanceMs(10);
  bc_.OnFrameSent(7);  // its slot is fresh now
  bc_.OnFrameSent(8);  // never encoded: nothing to compare
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("waited for more than 1s in paced sender").size());
}

TEST_F(BcRateControlTest, KeyFramesAndRequests) {
  bc_.OnEncoderStatus(0, 5, true);  // kind 0: a key frame
  EXPECT_EQ(1, bc_.KeyFrameInstruction());
  EXPECT_EQ(1, bc_.GetFecLevel());
  EXPECT_TRUE(bc_.Connected());
  bc_.SetKeyFrameRequest(3);
  EXPECT_EQ(3, bc_.IntraState());
  bc_.SetKeyFrameRequest(0);  // drops the loop
  EXPECT_FALSE(bc_.Connected());
  bc_.Process(0);
  // Within the minimum spacing after the key frame the encoder waits.
  EXPECT_EQ(4, bc_.KeyFrameInstruction());
  clock_.AdvanceMs(400);
  bc_.Process(0);
  EXPECT_EQ(0, bc_.KeyFrameInstruction());
  BcEncoderParameters parameters;
  bc_.GetEncoderParameters(&parameters);
  EXPECT_EQ(320, parameters.min_key_frame_spacing_ms);
  EXPECT_EQ(1, parameters.streams);
}

TEST_F(BcRateControlTest, LiveStatisticsRunTheAudioControl) {
  config_.mode = 1;
  BcStatistics stats;
  bc_.GetStatistics(stats);
  ASSERT_EQ(1u, config_.audio_targets.size());
  EXPECT_EQ(70000, config_.audio_targets[0]);  // calm, no video target yet
  EXPECT_EQ(70000, bc_.AudioBitrate());
  config_.bools["che.audio.audienceMode"] = true;
  bc_.GetStatistics(stats);
  EXPECT_EQ(1u, config_.audio_targets.size());
}

TEST_F(BcRateControlTest, VideoParametersMustBePositive) {
  EXPECT_EQ(-1, bc_.SetVideoParameters(0, 360, 15));
  EXPECT_EQ(0, bc_.SetVideoParameters(640, 360, 15));
}

}  // namespace
}  // namespace TavroRTC
