#include "agc/legacy/analog_agc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media_engine/audio_generators.h"
#include "media_engine/test_signals.h"

namespace {

using tavro::me_test::Tone;
using tavro::me_test::ToS16;

class AnalogAgcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, TavroRtcAgc_CreateState(&agc_)); }
  void TearDown() override { TavroRtcAgc_FreeState(agc_); }

  // One 10 ms frame through analysis and processing; returns the new level.
  int32_t Frame(const int16_t* in, int16_t samples, int32_t level, int16_t echo = 0,
                uint8_t* warning = nullptr) {
    std::vector<int16_t> low(in, in + samples), out(samples);
    EXPECT_EQ(0, TavroRtcAgc_AddMic(agc_, low.data(), nullptr, samples));
    int32_t level_out = -1;
    uint8_t w = 0;
    EXPECT_EQ(0, TavroRtcAgc_ProcessCapture(agc_, low.data(), nullptr, samples, out.data(), nullptr,
                                            level, &level_out, echo, &w));
    if (warning) *warning = w;
    last_out_ = out;
    return level_out;
  }

  TavroRtcAgcInst* agc_ = nullptr;
  std::vector<int16_t> last_out_;
};

TEST_F(AnalogAgcTest, AdaptiveDigitalForcesTheFullRange) {
  ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 20, 100, kTavroRtcAgcModeAdaptiveDigital, 16000));
  EXPECT_EQ(0, agc_->minLevel);
  EXPECT_EQ(255, agc_->maxAnalog);
  EXPECT_EQ(127, agc_->micVol);
  EXPECT_EQ(318, agc_->maxLevel);
  EXPECT_EQ(12, agc_->minOutput);
}

TEST_F(AnalogAgcTest, InitRefusesBadRangesAndModes) {
  EXPECT_EQ(-1, TavroRtcAgc_InitState(agc_, 0, 255, 4, 16000));
  EXPECT_EQ(-1, TavroRtcAgc_InitState(agc_, 255, 255, kTavroRtcAgcModeAdaptiveAnalog, 16000));
  EXPECT_EQ(-1, TavroRtcAgc_InitState(agc_, 0, 0x04000000, kTavroRtcAgcModeAdaptiveAnalog, 16000));
  EXPECT_EQ(-1, TavroRtcAgc_CreateState(nullptr));
}

TEST_F(AnalogAgcTest, ConfigIsCheckedAndRememberedAsPassed) {
  TavroRtcAgc_Config cfg = {3, 9, 1};
  EXPECT_EQ(-1, TavroRtcAgc_SetConfig(agc_, cfg));
  EXPECT_EQ(AGC_UNINITIALIZED_ERROR, TavroRtcAgc_LastError(agc_));
  ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeFixedDigital, 16000));
  cfg = {7, 0, 1};
  ASSERT_EQ(0, TavroRtcAgc_SetConfig(agc_, cfg));
  EXPECT_EQ(7, agc_->compressionGaindB);  // gain + target in fixed digital
  TavroRtcAgc_Config got = {};
  ASSERT_EQ(0, TavroRtcAgc_GetConfig(agc_, &got));
  EXPECT_EQ(7, got.targetLevelDbfs);
  EXPECT_EQ(0, got.compressionGaindB);
  EXPECT_EQ(-1, TavroRtcAgc_GetConfig(agc_, nullptr));
  EXPECT_EQ(AGC_NULL_POINTER_ERROR, TavroRtcAgc_LastError(agc_));

  const TavroRtcAgc_Config bad[] = {{32, 9, 1}, {-1, 9, 1}, {3, 9, 2}};
  for (const TavroRtcAgc_Config& b : bad) {
    EXPECT_EQ(-1, TavroRtcAgc_SetConfig(agc_, b));
    EXPECT_EQ(AGC_BAD_PARAMETER_ERROR, TavroRtcAgc_LastError(agc_));
  }
}

TEST_F(AnalogAgcTest, RefusesUnknownRatesLengthsAndMissingBands) {
  int16_t low[320] = {}, high[320] = {}, out_low[320], out_high[320];
  int32_t level = 0;
  uint8_t warning = 0;
  ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeAdaptiveAnalog, 32000));
  EXPECT_EQ(-1, TavroRtcAgc_AddMic(agc_, low, nullptr, 160));
  EXPECT_EQ(-1, TavroRtcAgc_ProcessCapture(agc_, low, nullptr, 160, out_low, out_high, 100, &level,
                                           0, &warning));
  EXPECT_EQ(0, TavroRtcAgc_AddMic(agc_, low, high, 160));
  EXPECT_EQ(-1, TavroRtcAgc_AddRender(agc_, low, 100));
  EXPECT_EQ(0, TavroRtcAgc_AddRender(agc_, low, 320));
  ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeAdaptiveAnalog, 44100));
  EXPECT_EQ(-1, TavroRtcAgc_AddMic(agc_, low, nullptr, 441));
  EXPECT_EQ(-1, TavroRtcAgc_ProcessCapture(agc_, low, nullptr, 441, out_low, nullptr, 100, &level,
                                           0, &warning));
  // A level outside the range is refused by the analog step.
  ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeAdaptiveAnalog, 16000));
  EXPECT_EQ(0, TavroRtcAgc_AddMic(agc_, low, nullptr, 160));
  EXPECT_EQ(-1, TavroRtcAgc_ProcessCapture(agc_, low, nullptr, 160, out_low, nullptr, 300, &level,
                                           0, &warning));
}

TEST_F(AnalogAgcTest, SaturatedInputLowersTheLevelByAtLeastTwoSteps) {
  ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeAdaptiveAnalog, 16000));
  std::vector<int16_t> square(160);
  for (int i = 0; i < 160; ++i) square[i] = (i / 8) % 2 ? -32768 : 32767;
  int32_t level = 200;
  bool lowered = false;
  for (int f = 0; f < 20 && !lowered; ++f) {
    const int32_t next = Frame(square.data(), 160, level);
    if (next < level) {
      EXPECT_LE(next, level - 2);
      lowered = true;
    }
    level = next;
  }
  EXPECT_TRUE(lowered);
}

// Quiet speech-like bursts that the analog adaptation wants to raise.
std::vector<int16_t> QuietBursts(int frames) {
  std::vector<int16_t> s = tavro::me_test::Vowel(140, 16000, 160 * frames, 0.01);
  for (int f = 0; f < frames; ++f) {
    if ((f / 30) % 2) std::fill(s.begin() + f * 160, s.begin() + (f + 1) * 160, 0);
  }
  return s;
}

TEST_F(AnalogAgcTest, EchoBlocksRaisesAndUpperHalfStepsAreSmall) {
  const int kFrames = 1500;
  const std::vector<int16_t> speech = QuietBursts(kFrames);
  for (int16_t echo : {1, 0}) {
    SCOPED_TRACE(echo);
    ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeAdaptiveAnalog, 16000));
    int32_t level = 130;
    int32_t highest = level;
    for (int f = 0; f < kFrames; ++f) {
      const int32_t next = Frame(&speech[f * 160], 160, level, echo);
      if (echo == 1) {
        EXPECT_LE(next, std::max(level, agc_->minOutput)) << f;
      }
      if (level >= 127) {
        EXPECT_LE(next, level + 5) << f;
      }
      highest = std::max(highest, next);
      level = next;
    }
    if (echo == 0) {
      EXPECT_GT(highest, 130);
    }
  }
}

TEST_F(AnalogAgcTest, HalfASecondOfSilenceInTheLowerHalfRaisesTheLevelOnce) {
  const std::vector<int16_t> zeros(160, 0);
  struct Case {
    int32_t start;
    int32_t after;  // on the 51st silent frame
  };
  // 60 x 1126 / 1024 = 65.97: a tenth up, rounded down; the upper half stays.
  for (const Case& c : {Case{60, 65}, Case{200, 200}}) {
    ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeAdaptiveAnalog, 16000));
    int32_t level = c.start;
    for (int f = 0; f < 50; ++f) {
      level = Frame(zeros.data(), 160, level);
      ASSERT_EQ(c.start, level) << f;
    }
    EXPECT_EQ(c.after, Frame(zeros.data(), 160, level)) << c.start;
  }
}

TEST_F(AnalogAgcTest, AfterTheSilenceRaiseSpeechCannotRaiseTheLevelForEightSeconds) {
  const int kFrames = 1600;
  const std::vector<int16_t> speech = QuietBursts(kFrames);
  const std::vector<int16_t> zeros(160, 0);
  ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeAdaptiveAnalog, 16000));
  int32_t level = 60;
  for (int f = 0; f < 51; ++f) level = Frame(zeros.data(), 160, level);
  ASSERT_EQ(65, level);
  const int32_t raised = level;
  int32_t highest_after = 0;
  // Frame 799 after the raise still has the guard (8000 ms less 10 per frame).
  for (int f = 0; f < kFrames; ++f) {
    level = Frame(&speech[f * 160], 160, level);
    if (f < 799) {
      ASSERT_LE(level, raised) << f;
    } else {
      highest_after = std::max(highest_after, level);
    }
  }
  EXPECT_GT(highest_after, raised);  // the same speech raises it once the guard is gone
}

TEST_F(AnalogAgcTest, FixedDigitalGainsTheTableAfterStartUp) {
  ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeFixedDigital, 16000));
  const std::vector<int16_t> tone =
      ToS16(Tone(1000, 16000, 160 * 600, std::pow(10.0, -30.0 / 20.0)));
  for (int f = 0; f < 600; ++f) {
    Frame(&tone[f * 160], 160, 0);
    if (f >= 500) {
      const double in = tavro::me_test::RmsS16(
          std::vector<int16_t>(tone.begin() + f * 160, tone.begin() + (f + 1) * 160));
      const double gain_db = 20 * std::log10(tavro::me_test::RmsS16(last_out_) / in);
      EXPECT_GE(gain_db, 7.5) << f;
      EXPECT_LE(gain_db, 9.0) << f;
    }
  }
}

TEST_F(AnalogAgcTest, VirtualMicRestartsWhenThePhysicalLevelChanges) {
  ASSERT_EQ(0, TavroRtcAgc_InitState(agc_, 0, 255, kTavroRtcAgcModeAdaptiveDigital, 16000));
  std::vector<int16_t> speech = ToS16(Tone(300, 16000, 160, 0.1));
  int32_t out = 0;
  agc_->micVol = 200;
  ASSERT_EQ(0, TavroRtcAgc_EmulateMicLevel(agc_, speech.data(), nullptr, 160, 40, &out));
  EXPECT_EQ(127, out);
  EXPECT_EQ(40, agc_->micRef);
  // Level 127 is unity suppression: the samples come out almost unchanged.
  const std::vector<int16_t> ref = ToS16(Tone(300, 16000, 160, 0.1));
  EXPECT_NEAR(tavro::me_test::RmsS16(ref), tavro::me_test::RmsS16(speech),
              0.02 * tavro::me_test::RmsS16(ref));
}

}  // namespace
