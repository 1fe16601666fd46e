#include "common_audio/vad/include/vad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common_audio/resampler/include/resample_kernels.h"
#include "common_audio/vad/include/vad_core.h"
#include "common_audio/vad/tests/voiced_signal.h"
#include "media_engine/test_signals.h"

namespace {

struct VadDeleter {
  void operator()(TavroRtcVadInstance* p) const { TavroRtcVad_FreeInstance(p); }
};
using VadPtr = std::unique_ptr<TavroRtcVadInstance, VadDeleter>;

VadPtr MakeVad(int mode) {
  TavroRtcVadInstance* raw = nullptr;
  EXPECT_EQ(0, TavroRtcVad_CreateInstance(&raw));
  VadPtr vad(raw);
  EXPECT_EQ(0, TavroRtcVad_InitInstance(vad.get()));
  EXPECT_EQ(0, TavroRtcVad_SetAggressiveness(vad.get(), mode));
  return vad;
}

// Share of speech decisions over 10 ms frames of `signal`.
double SpeechShare(TavroRtcVadInstance* vad, int rate, const std::vector<int16_t>& signal) {
  const size_t frame = rate / 100;
  int speech = 0, frames = 0;
  for (size_t pos = 0; pos + frame <= signal.size(); pos += frame, ++frames) {
    const int r = TavroRtcVad_ProcessFrame(vad, rate, &signal[pos], frame);
    EXPECT_GE(r, 0);
    speech += r;
  }
  return static_cast<double>(speech) / frames;
}

TEST(VadApiTest, ValidRatesAndLengths) {
  struct Row {
    int rate;
    size_t lengths[3];
  } rows[] = {{8000, {80, 160, 240}},
              {16000, {160, 320, 480}},
              {32000, {320, 640, 960}},
              {48000, {480, 960, 1440}}};
  for (const Row& row : rows) {
    for (size_t len : row.lengths) {
      EXPECT_EQ(0, TavroRtcVad_ValidRateAndFrameLength(row.rate, len)) << row.rate << " " << len;
      EXPECT_EQ(-1, TavroRtcVad_ValidRateAndFrameLength(row.rate, len + 1));
      EXPECT_EQ(-1, TavroRtcVad_ValidRateAndFrameLength(row.rate, len * 4));
    }
    EXPECT_EQ(-1, TavroRtcVad_ValidRateAndFrameLength(row.rate, 0));
  }
  EXPECT_EQ(-1, TavroRtcVad_ValidRateAndFrameLength(44100, 441));
  EXPECT_EQ(-1, TavroRtcVad_ValidRateAndFrameLength(0, 0));
  EXPECT_EQ(-1, TavroRtcVad_ValidRateAndFrameLength(-8000, 80));
}

TEST(VadApiTest, RefusesUninitialisedNullAndBadFrames) {
  EXPECT_EQ(-1, TavroRtcVad_CreateInstance(nullptr));
  EXPECT_EQ(-1, TavroRtcVad_FreeInstance(nullptr));
  EXPECT_EQ(-1, TavroRtcVad_InitInstance(nullptr));
  EXPECT_EQ(-1, TavroRtcVad_SetAggressiveness(nullptr, 0));
  std::vector<int16_t> frame(480, 0);
  EXPECT_EQ(-1, TavroRtcVad_ProcessFrame(nullptr, 8000, frame.data(), 80));

  TavroRtcVadInstance* raw = nullptr;
  ASSERT_EQ(0, TavroRtcVad_CreateInstance(&raw));
  VadPtr vad(raw);
  EXPECT_EQ(-1, TavroRtcVad_SetAggressiveness(vad.get(), 1));
  EXPECT_EQ(-1, TavroRtcVad_ProcessFrame(vad.get(), 8000, frame.data(), 80));
  ASSERT_EQ(0, TavroRtcVad_InitInstance(vad.get()));
  EXPECT_EQ(-1, TavroRtcVad_ProcessFrame(vad.get(), 8000, nullptr, 80));
  EXPECT_EQ(-1, TavroRtcVad_ProcessFrame(vad.get(), 8000, frame.data(), 81));
  EXPECT_EQ(-1, TavroRtcVad_ProcessFrame(vad.get(), 44100, frame.data(), 441));
  EXPECT_EQ(0, TavroRtcVad_ProcessFrame(vad.get(), 8000, frame.data(), 80));
}

TEST(VadApiTest, BadModeKeepsThresholds) {
  VadPtr vad = MakeVad(2);
  const TavroRtcVadInstance before = *vad;
  EXPECT_EQ(-1, TavroRtcVad_SetAggressiveness(vad.get(), 4));
  EXPECT_EQ(-1, TavroRtcVad_SetAggressiveness(vad.get(), -1));
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(before.individual[j], vad->individual[j]);
    EXPECT_EQ(before.total[j], vad->total[j]);
    EXPECT_EQ(before.over_hang_max_1[j], vad->over_hang_max_1[j]);
    EXPECT_EQ(before.over_hang_max_2[j], vad->over_hang_max_2[j]);
  }
  EXPECT_EQ(82, vad->individual[0]);
  EXPECT_EQ(260, vad->total[1]);
  // A second initialisation returns to mode 0.
  ASSERT_EQ(0, TavroRtcVad_InitInstance(vad.get()));
  EXPECT_EQ(24, vad->individual[0]);
  EXPECT_EQ(57, vad->total[2]);
}

TEST(VadCoreTest, ZerosAreSilenceWithUnitEnergyAndNoModelUpdate) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    VadPtr vad = MakeVad(0);
    const TavroRtcVadInstance initial = *vad;
    std::vector<int16_t> zeros(rate * 3 / 100, 0);
    for (int ms : {10, 20, 30}) {
      EXPECT_EQ(0, TavroRtcVad_ProcessFrame(vad.get(), rate, zeros.data(), rate / 1000 * ms));
      EXPECT_FLOAT_EQ(1.0f, vad->frame_energy);
    }
    EXPECT_EQ(0, vad->frame_counter);
    EXPECT_EQ(0, std::memcmp(initial.noise_means, vad->noise_means, sizeof(vad->noise_means)));
    EXPECT_EQ(0, std::memcmp(initial.speech_stds, vad->speech_stds, sizeof(vad->speech_stds)));
    int16_t features[6];
    EXPECT_EQ(0, TavroRtcVad_CalculateFeatures(vad.get(), zeros.data(), 240, features));
    const int16_t offsets[6] = {368, 368, 272, 176, 176, 176};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(offsets[c], features[c]);
  }
}

TEST(VadCoreTest, FrameEnergyIsOnePlusSumOfSquares) {
  VadPtr vad = MakeVad(0);
  std::vector<int16_t> frame(80);
  float expected = 1.0f;
  for (int i = 0; i < 80; ++i) {
    frame[i] = static_cast<int16_t>((i % 7) * 100 - 300);
    expected += static_cast<float>(frame[i] * frame[i]);
  }
  ASSERT_GE(TavroRtcVad_ProcessFrame(vad.get(), 8000, frame.data(), 80), 0);
  EXPECT_FLOAT_EQ(expected, vad->frame_energy);
}

// Mode 0, 10 ms frames: after a run of speech frames, zeros keep returning 1
// for the hangover: 14 after a run of seven or more, 8 after a single frame.
TEST(VadCoreTest, HangoverLengthsInModeZero) {
  const std::vector<int16_t> voiced = vad_test::VoicedBursts(8000, 1.0, 150.0, -10.0, 0.0);
  const std::vector<int16_t> zeros(80, 0);
  struct Row {
    int speech_frames;
    int hangover;
  } rows[] = {{1, 8}, {7, 14}, {12, 14}};
  for (const Row& row : rows) {
    VadPtr vad = MakeVad(0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, TavroRtcVad_ProcessFrame(vad.get(), 8000, zeros.data(), 80));
    for (int i = 0; i < row.speech_frames; ++i) {
      ASSERT_EQ(1, TavroRtcVad_ProcessFrame(vad.get(), 8000, &voiced[80 * i], 80)) << i;
    }
    // The band filters ring into the first zero frame, which may still be a
    // speech verdict (internal result 1); the hangover frames give 2 + count.
    int ones = 0, frames = 0;
    while (frames++ < 40 && TavroRtcVad_ProcessFrame(vad.get(), 8000, zeros.data(), 80) == 1) {
      if (vad->vad >= 2) {
        EXPECT_EQ(2 + row.hangover - ones, vad->vad);
        ++ones;
      }
    }
    EXPECT_EQ(row.hangover, ones) << row.speech_frames;
    EXPECT_LE(frames, row.hangover + 2);
    EXPECT_EQ(0, TavroRtcVad_ProcessFrame(vad.get(), 8000, zeros.data(), 80));
  }
}

// Decoded remote audio may sit at full scale: the band filters clip as the
// signal does and every frame still gets a decision.
TEST(VadSignalTest, FullScaleInputsGetDecisions) {
  struct Row {
    const char* name;
    std::vector<int16_t> (*make)(size_t samples);
  } rows[] = {
      {"clipped noise",
       [](size_t n) { return tavro::me_test::ToS16(tavro::me_test::SeededNoise(5, n, 8.0)); }},
      {"extremes alternating",
       [](size_t n) {
         std::vector<int16_t> v(n);
         for (size_t i = 0; i < n; ++i) v[i] = i % 2 ? -32768 : 32767;
         return v;
       }},
      {"full-scale square",
       [](size_t n) {
         std::vector<int16_t> v(n);
         for (size_t i = 0; i < n; ++i) v[i] = (i / 4) % 2 ? -32768 : 32767;
         return v;
       }},
  };
  for (const Row& row : rows) {
    for (int rate : {8000, 16000, 32000, 48000}) {
      for (int ms : {10, 20, 30}) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << rate << " Hz, " << ms << " ms");
        const size_t frame = static_cast<size_t>(rate / 1000 * ms);
        const std::vector<int16_t> signal = row.make(frame * 4);
        VadPtr vad = MakeVad(3);
        for (size_t pos = 0; pos < signal.size(); pos += frame) {
          const int r = TavroRtcVad_ProcessFrame(vad.get(), rate, &signal[pos], frame);
          EXPECT_TRUE(r == 0 || r == 1) << r;
        }
      }
    }
  }
}

TEST(VadSignalTest, VoicedBurstsAreSpeechAndQuietNoiseIsNot) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    const std::vector<int16_t> voiced = vad_test::VoicedBursts(rate, 3.0);
    const std::vector<int16_t> noise = tavro::me_test::ToS16(
        tavro::me_test::SeededNoise(7, rate * 3, 0.001 * std::sqrt(3.0)));
    double share[4];
    for (int mode = 0; mode < 4; ++mode) {
      VadPtr vad = MakeVad(mode);
      share[mode] = SpeechShare(vad.get(), rate, voiced);
      VadPtr quiet = MakeVad(mode);
      EXPECT_LT(SpeechShare(quiet.get(), rate, noise), 0.10) << rate << " mode " << mode;
    }
    EXPECT_GE(share[0], 0.90) << rate;
    EXPECT_GE(share[1], 0.90) << rate;
    EXPECT_LE(share[3], share[0]) << rate;
  }
}

// A 30 ms frame at 48 kHz is one 8 kHz decision over its three 10 ms blocks
// resampled in order: the same as resampling them first and deciding at 8 kHz.
TEST(VadSignalTest, ThirtyMsAt48kHzIsOneDecisionOfThreeBlocksInOrder) {
  const std::vector<int16_t> voiced = vad_test::VoicedBursts(48000, 1.0);
  VadPtr direct = MakeVad(1);
  VadPtr by_hand = MakeVad(1);
  int32_t state[kTavroRtcSpl_Rate48To8StateSize];
  TavroRtcSpl_ResetRate48To8(state);
  for (size_t pos = 0; pos + 1440 <= voiced.size(); pos += 1440) {
    int16_t low[240];
    for (int b = 0; b < 3; ++b) {
      int32_t scratch[736] = {};
      TavroRtcSpl_Rate48To8(&voiced[pos + 480 * b], low + 80 * b, state, scratch);
    }
    const int a = TavroRtcVad_ProcessFrame(direct.get(), 48000, &voiced[pos], 1440);
    const int b = TavroRtcVad_ProcessFrame(by_hand.get(), 8000, low, 240);
    ASSERT_EQ(b, a) << pos;
    EXPECT_EQ(by_hand->vad, direct->vad);
    EXPECT_FLOAT_EQ(by_hand->frame_energy, direct->frame_energy);
    EXPECT_EQ(0, std::memcmp(by_hand->noise_means, direct->noise_means,
                             sizeof(direct->noise_means)));
    EXPECT_EQ(0, std::memcmp(by_hand->speech_stds, direct->speech_stds,
                             sizeof(direct->speech_stds)));
  }
  EXPECT_EQ(0, std::memcmp(state, direct->state_48_to_8, sizeof(state)));
}

}  // namespace
