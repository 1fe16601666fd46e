#include "agc/legacy/digital_agc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media_engine/test_signals.h"

namespace {

using tavro::me_test::Tone;
using tavro::me_test::ToS16;

double Db(double ratio) { return 20.0 * std::log10(ratio); }

double PeakAbs(const int16_t* x, int n) {
  int m = 0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::abs(static_cast<int>(x[i])));
  return m;
}

TEST(DigitalAgcTest, GeneratorTableStartsAsGiven) {
  const uint16_t* gen = TavroRtcAgc_GeneratorTable();
  const uint16_t head[5] = {256, 485, 786, 1126, 1484};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(head[k], gen[k]) << k;
}

// Non-decreasing up to the fixed-point ripple (under 0.01 dB) where the
// curve levels off at the maximum gain.
void ExpectRising(const int32_t* table) {
  for (int i = 1; i < 32; ++i) EXPECT_GE(table[i], table[i - 1] - table[i - 1] / 1000) << i;
}

TEST(DigitalAgcTest, GainTableGrowsWithLeadingZerosAndStartsAtTheLimiter) {
  // Fixed digital with gain 9 and target 3: the table gets 12 dB and the
  // analog target equals it.
  int32_t table[32];
  ASSERT_EQ(0, TavroRtcAgc_CalculateGainTable(table, 12, 3, 1, 12));
  ExpectRising(table);
  EXPECT_NEAR(-6.0, Db(table[0] / 65536.0), 0.2);
  // Entries below the limiter index follow (i - 1) x 3.01 dB minus the target.
  EXPECT_NEAR(-3.0, Db(table[1] / 65536.0), 0.2);
  EXPECT_NEAR(9.0, Db(table[31] / 65536.0), 0.5);

  ASSERT_EQ(0, TavroRtcAgc_CalculateGainTable(table, 9, 3, 0, 9));
  ExpectRising(table);
  // Outside the generator table.
  EXPECT_EQ(-1, TavroRtcAgc_CalculateGainTable(table, -5, 3, 1, 4));
  EXPECT_EQ(-1, TavroRtcAgc_CalculateGainTable(table, 200, 3, 1, 4));
}

class DigitalStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, TavroRtcAgc_CalculateGainTable(stage_.gain_table, 12, 3, 1, 12));
    ASSERT_EQ(0, TavroRtcAgc_InitDigitalStage(&stage_, 3));
  }
  TavroRtcAgc_DigitalStage stage_;
};

TEST_F(DigitalStageTest, QuietToneIsCappedDuringStartUpThenGainsTheTable) {
  const int kFrames = 700;
  const double amp = std::pow(10.0, -30.0 / 20.0);
  const std::vector<int16_t> tone = ToS16(Tone(1000, 16000, 160 * kFrames, amp));
  for (int f = 0; f < kFrames; ++f) {
    int16_t out[160];
    ASSERT_EQ(
        0, TavroRtcAgc_ApplyDigitalGain(&stage_, &tone[f * 160], nullptr, out, nullptr, 16000, 0));
    const double gain_db = Db(PeakAbs(out, 160) / PeakAbs(&tone[f * 160], 160));
    if (f < 200) {
      EXPECT_LE(gain_db, 0.1) << f;
    } else if (f < 300) {
      EXPECT_LE(gain_db, 3.6) << f;
    } else if (f < 400) {
      EXPECT_LE(gain_db, 6.1) << f;
    } else if (f >= 500) {
      EXPECT_GE(gain_db, 7.5) << f;
      EXPECT_LE(gain_db, 9.0) << f;
    }
  }
}

TEST_F(DigitalStageTest, FullScaleToneIsLimitedNearTheTarget) {
  const std::vector<int16_t> tone = ToS16(Tone(1000, 16000, 160 * 700, 1.0));
  for (int f = 0; f < 700; ++f) {
    int16_t out[160];
    ASSERT_EQ(
        0, TavroRtcAgc_ApplyDigitalGain(&stage_, &tone[f * 160], nullptr, out, nullptr, 16000, 0));
    if (f >= 100) {
      EXPECT_NEAR(-3.0, Db(PeakAbs(out, 160) / 32768.0), 1.5) << f;
    }
  }
}

TEST_F(DigitalStageTest, HighBandPassesUnchangedAndUnknownRatesAreRefused) {
  std::vector<int16_t> low = ToS16(Tone(1000, 16000, 160, 0.5));
  std::vector<int16_t> high = ToS16(Tone(3000, 16000, 160, 0.5));
  int16_t out_low[160], out_high[160];
  EXPECT_EQ(0, TavroRtcAgc_ApplyDigitalGain(&stage_, low.data(), high.data(), out_low, out_high,
                                            32000, 0));
  EXPECT_TRUE(std::equal(high.begin(), high.end(), out_high));
  EXPECT_EQ(-1, TavroRtcAgc_ApplyDigitalGain(&stage_, low.data(), high.data(), out_low, out_high,
                                             44100, 0));
}

TEST(LevelVadTest, LoudBurstsRaiseTheRatioAndTheCounterSaturates) {
  TavroRtcAgc_LevelVad vad;
  TavroRtcAgc_ResetLevelVad(&vad);
  EXPECT_EQ(3, vad.counter);
  const std::vector<int16_t> quiet = ToS16(Tone(500, 16000, 160, 0.001));
  const std::vector<int16_t> loud = ToS16(Tone(500, 16000, 160, 0.5));
  for (int i = 0; i < 100; ++i) TavroRtcAgc_UpdateLevelVad(&vad, quiet.data(), 160);
  const int16_t before = vad.log_ratio;
  int16_t after = 0;
  for (int i = 0; i < 5; ++i) after = TavroRtcAgc_UpdateLevelVad(&vad, loud.data(), 160);
  EXPECT_GT(after, before);
  EXPECT_LE(after, 2048);
  for (int i = 0; i < 300; ++i) TavroRtcAgc_UpdateLevelVad(&vad, loud.data(), 160);
  EXPECT_EQ(250, vad.counter);
}

// A full-scale 50 Hz square wave (a loud far end on the playout side) drives
// the high-pass output past 16 bits: its energy is still the loudest level,
// not a wrapped small one.
TEST(LevelVadTest, AFullScaleSquareWaveReadsAsTheLoudestLevel) {
  std::vector<int16_t> square(160);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i < 80 ? 32767 : -32768;
  const std::vector<int16_t> tone = ToS16(Tone(500, 16000, 160, 0.5));
  auto level = [](const std::vector<int16_t>& in) {
    TavroRtcAgc_LevelVad vad;
    TavroRtcAgc_ResetLevelVad(&vad);
    for (int i = 0; i < 50; ++i) TavroRtcAgc_UpdateLevelVad(&vad, in.data(), 160);
    return vad.mean_short;
  };
  EXPECT_GT(level(square), level(tone));
}

// Two stages fed the same near end; one has also heard a far-end talker.
// Loud far-end speech lowers the near-end voice ratio behind the decay, so
// the slow envelope falls more slowly, but only once the far-end estimator
// has counted more than 10 frames.
TEST(DigitalStageFarEndTest, FarEndSpeechSlowsTheDecayOnlyAfterTenFrames) {
  const std::vector<int16_t> quiet = ToS16(Tone(500, 16000, 160, 0.001));
  const std::vector<int16_t> loud = ToS16(Tone(500, 16000, 160, 0.5));
  const std::vector<int16_t> speech = ToS16(Tone(700, 16000, 160 * 20, 0.05));
  struct Case {
    int far_frames;  // after the estimator's reset count of 3
    bool slower;
  };
  for (const Case& c : {Case{7, false}, Case{8, true}}) {
    TavroRtcAgc_DigitalStage alone, heard;
    for (TavroRtcAgc_DigitalStage* s : {&alone, &heard}) {
      ASSERT_EQ(0, TavroRtcAgc_CalculateGainTable(s->gain_table, 12, 3, 1, 12));
      ASSERT_EQ(0, TavroRtcAgc_InitDigitalStage(s, 3));
    }
    for (int i = 0; i < c.far_frames; ++i) {
      const std::vector<int16_t>& far = i < c.far_frames - 3 ? quiet : loud;
      ASSERT_EQ(0, TavroRtcAgc_AddRenderToDigital(&heard, far.data(), 160));
    }
    ASSERT_EQ(3 + c.far_frames, heard.far_vad.counter);
    ASSERT_GT(heard.far_vad.log_ratio, 0);
    int16_t out[160];
    for (TavroRtcAgc_DigitalStage* s : {&alone, &heard}) {
      for (int f = 0; f < 30; ++f) TavroRtcAgc_ApplyDigitalGain(s, quiet.data(), nullptr, out, nullptr, 16000, 0);
      s->slow_envelope = 1 << 28;  // well above the speech to come, so it decays
    }
    for (int f = 0; f < 20; ++f) {
      for (TavroRtcAgc_DigitalStage* s : {&alone, &heard})
        ASSERT_EQ(0, TavroRtcAgc_ApplyDigitalGain(s, &speech[f * 160], nullptr, out, nullptr, 16000, 0));
    }
    ASSERT_LT(alone.slow_envelope, 1 << 28);  // the near-end speech did decay it
    if (c.slower) {
      EXPECT_GT(heard.slow_envelope, alone.slow_envelope) << c.far_frames;
    } else {
      EXPECT_EQ(heard.slow_envelope, alone.slow_envelope) << c.far_frames;
    }
  }
}

}  // namespace
