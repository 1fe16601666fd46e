#include <gtest/gtest.h>

#include <memory>

#include "audio_buffer.h"
#include "include/audio_processing_errors.h"
#include "level_estimator_impl.h"
#include "media_engine/recording_trace_sink.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {

void FillMono(AudioFrame* frame, int16_t value, int samples = 160) {
  frame->sample_rate_hz_ = samples * 100;
  frame->samples_per_channel_ = samples;
  frame->num_channels_ = 1;
  frame->energy_ = 0xffffffff;
  for (int i = 0; i < samples; ++i) frame->data_[i] = value;
}

class LevelEstimatorTest : public ::testing::Test {
 protected:
  LevelEstimatorTest()
      : crit_(CriticalSectionWrapper::CreateCriticalSection()), level_(nullptr, crit_.get()) {}
  ~LevelEstimatorTest() override { level_.Destroy(); }

  // Runs one mono frame through the component and returns its samples.
  void Process(AudioFrame* frame) {
    AudioBuffer buffer(1, frame->samples_per_channel_);
    buffer.DeinterleaveFrom(frame);
    EXPECT_EQ(0, level_.ProcessStream(&buffer));
    buffer.InterleaveTo(frame, true);
  }

  std::unique_ptr<CriticalSectionWrapper> crit_;
  LevelEstimatorImpl level_;
};

TEST(LevelTest, FullScaleSquareIs127AndSilenceIs0) {
  Level level;
  int16_t square[160];
  for (int i = 0; i < 160; ++i) square[i] = (i / 20) % 2 ? -32768 : 32767;
  level.Process(square, 160);
  EXPECT_EQ(127, level.RMS());
  EXPECT_EQ(0, level.sample_count);
  EXPECT_EQ(0, level.RMS());  // nothing since the reset
  const int16_t zeros[160] = {};
  level.Process(zeros, 160);
  EXPECT_EQ(0, level.RMS());
}

TEST(LevelTest, SilenceRunsStopAtTheFirstLoudSample) {
  Level level;
  const int16_t zeros[160] = {};
  level.Process(zeros, 160);
  EXPECT_EQ(160, level.zero_run);
  EXPECT_TRUE(level.all_zero);
  int16_t negative[160];
  for (int16_t& v : negative) v = -30000;
  level.Process(negative, 160);  // negative samples never clear all-small
  EXPECT_FALSE(level.all_zero);
  EXPECT_EQ(160, level.zero_run);
  EXPECT_TRUE(level.all_small);
  EXPECT_EQ(320, level.small_run);
  int16_t loud[4] = {3, 11, 0, 0};
  level.Process(loud, 4);
  EXPECT_FALSE(level.all_small);
  EXPECT_EQ(321, level.small_run);
  level.ProcessMuted(80);
  EXPECT_EQ(404, level.sample_count);
}

TEST(SoftLimiterTest, CurvePassesTheRowsAndRises) {
  const float* t = SoftLimiterTable();
  const float rows[9] = {0.05772803f, 0.09955181f, 0.21158484f, 0.35896143f, 0.50002456f,
                         0.60501254f, 0.67023778f, 0.71577287f, 0.75123811f};
  for (int r = 0; r < 9; ++r) EXPECT_FLOAT_EQ(rows[r], t[16 * r]) << r;
  for (int k = 1; k < 129; ++k) EXPECT_GE(t[k], t[k - 1]) << k;
}

TEST(SoftLimiterTest, GainsNearOneChangeNothing) {
  for (float g : {1.0f, 1.01f, 0.99f}) {
    AudioFrame frame;
    FillMono(&frame, 12345);
    ApplyGainWithSoftLimiter(&g, &frame);
    EXPECT_EQ(12345, frame.data_[0]) << g;
  }
}

TEST(SoftLimiterTest, FrameGainCoversEveryInterleavedSample) {
  AudioFrame frame;
  FillMono(&frame, 1000, 480);
  frame.num_channels_ = 2;
  frame.samples_per_channel_ = 240;
  float g = 0.5f;
  ApplyGainWithSoftLimiter(&g, &frame);
  // x = 1000 * 0.55 / 32768, small: output about 0.942 x.
  const int expected = static_cast<int>(1000 * 0.55 * (1 - 0.05772803) * 32767 / 32768 + 0.5);
  EXPECT_NEAR(expected, frame.data_[0], 1);
  EXPECT_EQ(frame.data_[0], frame.data_[479]);
}

TEST_F(LevelEstimatorTest, DisabledComponentPassesFramesAndRefusesReads) {
  EXPECT_EQ(kNotEnabledError, level_.RMS());
  EXPECT_EQ(kNotEnabledError, level_.reserved_count());
  level_.SetRecordGain(200);
  AudioFrame frame;
  FillMono(&frame, 20000);
  Process(&frame);
  EXPECT_EQ(20000, frame.data_[0]);
}

TEST_F(LevelEstimatorTest, RecordGainScalesThroughTheLimiter) {
  ASSERT_EQ(0, level_.Enable(true));
  EXPECT_EQ(100, level_.RecordGain());
  AudioFrame frame;
  FillMono(&frame, 32767);
  level_.SetRecordGain(100);
  Process(&frame);
  EXPECT_EQ(32767, frame.data_[0]);
  level_.SetRecordGain(200);
  Process(&frame);
  EXPECT_NEAR(32765, frame.data_[0], 2);
  FillMono(&frame, -32768);
  Process(&frame);
  EXPECT_NEAR(-32766, frame.data_[0], 2);
}

TEST_F(LevelEstimatorTest, RecordGainIsClampedAndLowGainWarns) {
  tavro::me_test::ScopedTraceCapture capture;
  EXPECT_EQ(0, level_.SetRecordGain(500));
  EXPECT_EQ(400, level_.RecordGain());
  EXPECT_EQ(0, level_.SetRecordGain(-3));
  EXPECT_EQ(0, level_.RecordGain());
  EXPECT_EQ(0, level_.SetRecordGain(5));
  EXPECT_EQ(5, level_.RecordGain());
  capture.Flush();
  const auto warnings =
      capture.sink().Matching("Mic recorded signal gain is set to a low value = 5.0");
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(kTraceWarning, warnings[0].level);
}

TEST_F(LevelEstimatorTest, FrameLevelAndRmsFollowTheOutput) {
  ASSERT_EQ(0, level_.Enable(true));
  AudioFrame frame;
  FillMono(&frame, 0);
  Process(&frame);
  EXPECT_EQ(0, level_.frame_level());
  EXPECT_EQ(0, level_.RMS());

  FillMono(&frame, 10000);
  Process(&frame);
  // S = 160 * (10^8 >> 8) = 62500000: 40 log10 S - 120 = 191.8.
  EXPECT_EQ(191, level_.frame_level());
  // Full scale: S = 160 * 4194048, 233.
  FillMono(&frame, 32767);
  Process(&frame);
  EXPECT_EQ(233, level_.frame_level());
  // Muted frames count samples but add no energy: two loud of three frames.
  FillMono(&frame, 32767);
  frame.energy_ = 0;
  Process(&frame);
  const int rms = level_.RMS();
  EXPECT_GT(rms, 100);
  EXPECT_LT(rms, 127);
  EXPECT_EQ(0, level_.reserved_count());
}

}  // namespace
}  // namespace TavroRTC
