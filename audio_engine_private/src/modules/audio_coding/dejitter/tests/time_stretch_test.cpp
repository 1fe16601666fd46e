#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "accelerate.h"
#include "background_noise.h"
#include "media_engine/audio_generators.h"
#include "media_engine/test_signals.h"
#include "preemptive_expand.h"

namespace TavroRTC {
namespace {

using tavro::me_test::Interleave;
using tavro::me_test::LcgNoise;
using tavro::me_test::Vowel;

struct Case {
  int fs;
  size_t channels;
};

class TimeStretchTest : public ::testing::TestWithParam<Case> {};

// 30 ms of a steady vowel, period 50 x fs_mult samples.
std::vector<int16_t> Block(int fs, size_t channels) {
  std::vector<int16_t> mono = Vowel(160.0, fs, static_cast<size_t>(fs) * 3 / 100, 0.5);
  std::vector<int16_t> out;
  for (int16_t s : mono) {
    for (size_t ch = 0; ch < channels; ++ch) out.push_back(static_cast<int16_t>(s / (ch + 1)));
  }
  return out;
}

std::vector<int16_t> ChannelOf(const AudioMultiVector& v, size_t ch) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < v.Size(); ++i) out.push_back(v[ch][i]);
  return out;
}

TEST_P(TimeStretchTest, PeriodicInputLosesOrGainsOnePeriod) {
  const Case c = GetParam();
  const int fs_mult = c.fs / 8000;
  const size_t period = 50 * fs_mult;
  const size_t fs_mult_120 = 120 * fs_mult;
  const std::vector<int16_t> input = Block(c.fs, c.channels);
  const size_t per_channel = input.size() / c.channels;
  BackgroundNoise bgn(c.channels);

  Accelerate accelerate(c.fs, c.channels, bgn);
  AudioMultiVector shorter(c.channels);
  int16_t removed = -1;
  EXPECT_EQ(TimeStretch::kSuccess,
            accelerate.Process(input.data(), input.size(), &shorter, &removed));
  EXPECT_NEAR(static_cast<double>(period), removed, 1.0);
  EXPECT_EQ(per_channel - removed, shorter.Size());
  for (size_t ch = 0; ch < c.channels; ++ch) {
    const std::vector<int16_t> out = ChannelOf(shorter, ch);
    for (size_t i = 0; i + removed < fs_mult_120; ++i) {
      ASSERT_EQ(input[i * c.channels + ch], out[i]) << i;  // before the fade
    }
    for (size_t i = fs_mult_120; i < out.size(); ++i) {
      ASSERT_EQ(input[(i + removed) * c.channels + ch], out[i]) << i;  // after it
    }
  }

  PreemptiveExpand expand(c.fs, c.channels, bgn, 5 * fs_mult);
  AudioMultiVector longer(c.channels);
  int16_t added = -1;
  EXPECT_EQ(TimeStretch::kSuccess,
            expand.Process(input.data(), input.size(), 0, &longer, &added));
  EXPECT_NEAR(static_cast<double>(period), added, 1.0);
  EXPECT_EQ(per_channel + added, longer.Size());
  for (size_t ch = 0; ch < c.channels; ++ch) {
    const std::vector<int16_t> out = ChannelOf(longer, ch);
    for (size_t i = 0; i < fs_mult_120; ++i) ASSERT_EQ(input[i * c.channels + ch], out[i]) << i;
    for (size_t i = fs_mult_120 + added; i < out.size(); ++i) {
      ASSERT_EQ(input[(i - added) * c.channels + ch], out[i]) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, TimeStretchTest,
                         ::testing::Values(Case{8000, 1}, Case{16000, 1}, Case{32000, 1},
                                           Case{48000, 1}, Case{8000, 2}, Case{16000, 2},
                                           Case{32000, 2}, Case{48000, 2}));

TEST(TimeStretchTest, NoiseQuietAndShortBlocks) {
  const int fs = 16000;
  BackgroundNoise bgn(1);
  Accelerate accelerate(fs, 1, bgn);
  PreemptiveExpand expand(fs, 1, bgn, 10);
  // Loud noise: active speech without a period.
  const std::vector<int16_t> noise = LcgNoise(7, 480, 6000);
  AudioMultiVector out(1);
  int16_t change = -1;
  EXPECT_EQ(TimeStretch::kNoStretch, accelerate.Process(noise.data(), 480, &out, &change));
  EXPECT_EQ(0, change);
  EXPECT_EQ(480u, out.Size());
  AudioMultiVector out2(1);
  EXPECT_EQ(TimeStretch::kNoStretch, expand.Process(noise.data(), 480, 0, &out2, &change));
  EXPECT_EQ(480u, out2.Size());

  // Background-level noise is not speech: both stretch.
  const std::vector<int16_t> quiet = LcgNoise(9, 480, 8);
  AudioMultiVector out3(1);
  EXPECT_EQ(TimeStretch::kSuccessLowEnergy, accelerate.Process(quiet.data(), 480, &out3, &change));
  EXPECT_EQ(480u - change, out3.Size());
  EXPECT_GT(change, 0);
  AudioMultiVector out4(1);
  // Most of the block already played: the repeated part stays within the rest.
  EXPECT_EQ(TimeStretch::kSuccessLowEnergy, expand.Process(quiet.data(), 480, 400, &out4, &change));
  EXPECT_LE(change, 80);
  EXPECT_EQ(480u + change, out4.Size());

  // 10 ms is too short to find a period: passed through.
  AudioMultiVector out5(1);
  change = 77;
  EXPECT_EQ(TimeStretch::kError, accelerate.Process(noise.data(), 160, &out5, &change));
  EXPECT_EQ(77, change);
  EXPECT_EQ(160u, out5.Size());
  for (size_t i = 0; i < 160; ++i) ASSERT_EQ(noise[i], out5[0][i]);
  AudioMultiVector out6(1);
  EXPECT_EQ(TimeStretch::kError, expand.Process(noise.data(), 480, 475, &out6, &change));
  EXPECT_EQ(480u, out6.Size());
}

// Decoded remote audio of any shape: a period found anti-correlated (noise,
// clipped noise, a period of flipped sign) is no match and is never scaled
// as one; each result keeps the block's length rule.
TEST(TimeStretchTest, NoiseAndAntiCorrelatedBlocksKeepTheLengthRule) {
  struct Row {
    const char* name;
    std::vector<int16_t> (*make)(int fs, size_t samples);
  } rows[] = {
      {"clipped full-scale noise",
       [](int, size_t n) { return tavro::me_test::ToS16(tavro::me_test::SeededNoise(3, n, 4.0)); }},
      {"loud noise",
       [](int, size_t n) { return LcgNoise(21, n, 12000); }},
      {"period of flipped sign",
       [](int fs, size_t n) {
         std::vector<int16_t> v = Vowel(160.0, fs, n, 0.9);
         const size_t half = 25 * static_cast<size_t>(fs / 8000);
         for (size_t i = 0; i < n; ++i) {
           if ((i / half) % 2) v[i] = static_cast<int16_t>(-v[i]);
         }
         return v;
       }},
  };
  for (const Row& row : rows) {
    for (int fs : {8000, 16000, 32000, 48000}) {
      for (size_t channels : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << fs << " Hz, " << channels);
        const size_t per_channel = static_cast<size_t>(fs) * 3 / 100;
        const std::vector<int16_t> input =
            Interleave(row.make(fs, per_channel), static_cast<int>(channels));
        BackgroundNoise bgn(channels);
        Accelerate accelerate(fs, channels, bgn);
        AudioMultiVector shorter(channels);
        int16_t removed = 0;
        const auto a = accelerate.Process(input.data(), input.size(), &shorter, &removed);
        EXPECT_NE(TimeStretch::kError, a);
        EXPECT_EQ(per_channel - removed, shorter.Size());
        PreemptiveExpand expand(fs, channels, bgn, 5 * fs / 8000);
        AudioMultiVector longer(channels);
        int16_t added = 0;
        const auto e = expand.Process(input.data(), input.size(), 0, &longer, &added);
        EXPECT_NE(TimeStretch::kError, e);
        EXPECT_EQ(per_channel + added, longer.Size());
      }
    }
  }
}

TEST(TimeStretchTest, CorrelationThresholdAndFactories) {
  BackgroundNoise bgn(2);
  std::unique_ptr<Accelerate> accelerate(AccelerateFactory().Create(32000, 2, bgn));
  EXPECT_EQ(-1, accelerate->SetCorrelationThreshold(14747));
  EXPECT_EQ(14746, accelerate->correlation_threshold());
  EXPECT_EQ(-1, accelerate->SetCorrelationThreshold(-1));  // 65535 as unsigned
  EXPECT_EQ(0, accelerate->SetCorrelationThreshold(8000));
  EXPECT_EQ(8000, accelerate->correlation_threshold());
  std::unique_ptr<PreemptiveExpand> expand(PreemptiveExpandFactory().Create(48000, 1, bgn, 30));
  EXPECT_NE(nullptr, expand);
}

}  // namespace
}  // namespace TavroRTC
