#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common_audio/resampler/include/push_sinc_resampler.h"
#include "common_audio/resampler/include/sinc_resampler.h"
#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FromS16;
using tavro::me_test::SingleBinLevel;
using tavro::me_test::ToDb;
using tavro::me_test::ToS16;
using tavro::me_test::Tone;

// Runs a -6 dBFS tone through a fresh push resampler in 10 ms blocks.
std::vector<double> Convert(double frequency, int in_rate, int out_rate, int blocks) {
  const int in_block = in_rate / 100;
  const int out_block = out_rate / 100;
  const std::vector<int16_t> in = ToS16(Tone(frequency, in_rate, in_block * blocks, 0.5));
  PushSincResampler resampler(in_block, out_block);
  std::vector<int16_t> out(static_cast<size_t>(out_block * blocks));
  for (int b = 0; b < blocks; ++b) {
    EXPECT_EQ(out_block, resampler.Resample(&in[in_block * b], in_block, &out[out_block * b],
                                            out_block));
  }
  return FromS16(out);
}

constexpr int kBlocks = 40;

// Level at `frequency` in dB relative to the -6 dBFS input, measured after
// the first ten blocks.
double LevelDb(const std::vector<double>& out, double frequency, int rate) {
  const size_t start = static_cast<size_t>(rate / 100 * 10);
  return ToDb(SingleBinLevel(out, frequency, rate, start, out.size() - start) / 0.5);
}

TEST(SincResamplerTest, DownTo16kKeepsThePassbandAndSuppressesAliases) {
  for (double f = 100; f <= 4000; f += 300) {
    const std::vector<double> out = Convert(f, 48000, 16000, kBlocks);
    EXPECT_NEAR(0.0, LevelDb(out, f, 16000), 0.1) << f;
  }
  for (double f = 12000; f <= 23000; f += 1000) {
    const std::vector<double> out = Convert(f, 48000, 16000, kBlocks);
    // The alias folds around 8 kHz (and 16 kHz).
    const double alias = f < 16000 ? 16000 - f : f - 16000;
    EXPECT_LE(LevelDb(out, alias, 16000), -70.0) << f;
  }
}

TEST(SincResamplerTest, UpTo48kKeepsThePassbandWithImagesFarDown) {
  for (double f = 100; f <= 6000; f += 500) {
    const std::vector<double> out = Convert(f, 16000, 48000, kBlocks);
    EXPECT_NEAR(0.0, LevelDb(out, f, 48000), 0.1) << f;
    for (double image : {16000 - f, 16000 + f, 32000 - f}) {
      EXPECT_LE(LevelDb(out, image, 48000), -60.0) << f << " image " << image;
    }
    // Spurs elsewhere: a bin away from the tone.
    EXPECT_LE(LevelDb(out, f + 1234, 48000), -60.0) << f;
  }
}

TEST(SincResamplerTest, FreshPushResamplerLagsSixteenInputSamples) {
  PushSincResampler resampler(160, 160);
  std::vector<int16_t> in(160, 0), out(160);
  in[40] = 20000;
  ASSERT_EQ(160, resampler.Resample(in.data(), 160, out.data(), 160));
  int peak = 0;
  for (int i = 1; i < 160; ++i) {
    if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
  }
  EXPECT_EQ(56, peak);
  // The first samples come from the zeros of the priming pass.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, out[i]) << i;
}

class CountingSource : public SincResamplerCallback {
 public:
  void Run(int frames, float* destination) override {
    ++calls;
    for (int i = 0; i < frames; ++i) destination[i] = 0.25f;
  }
  int calls = 0;
};

TEST(SincResamplerTest, OneCallbackPerBlockAndRatioChange) {
  CountingSource source;
  SincResampler resampler(2.0, 480, &source);
  EXPECT_EQ((480 - 16) / 2, resampler.OutputPerCallback());
  std::vector<float> out(2000);
  resampler.Resample(240, out.data());
  EXPECT_EQ(2, source.calls);  // priming plus one more after the first block
  // A constant passes at unity gain once the buffer has filled.
  resampler.Resample(1000, out.data());
  EXPECT_NEAR(0.25f, out[999], 0.01f);
  resampler.ChangeRatio(1.0);
  resampler.Resample(1000, out.data());
  EXPECT_NEAR(0.25f, out[999], 0.01f);
  resampler.Clear();
  source.calls = 0;
  resampler.Resample(1, out.data());
  EXPECT_EQ(1, source.calls);
}

// A sum of tones, continuous across callbacks.
class ToneSource : public SincResamplerCallback {
 public:
  explicit ToneSource(double rate) : rate_(rate) {}
  void Run(int frames, float* destination) override {
    for (int i = 0; i < frames; ++i, ++n_) {
      const double t = n_ / rate_;
      destination[i] = static_cast<float>(9000 * std::sin(2 * M_PI * 440 * t) +
                                          6000 * std::sin(2 * M_PI * 2750 * t + 1) +
                                          3000 * std::sin(2 * M_PI * 6100 * t + 2));
    }
  }

 private:
  const double rate_;
  long n_ = 0;
};

// Ratios whose kernel positions repeat use one interpolated kernel per
// position: the same samples as two kernels per output but for float
// rounding, also across ratio changes.
TEST(SincResamplerTest, RepeatingPositionsGiveTheTwoKernelSamples) {
  struct Case {
    int in_rate, out_rate;
  };
  for (const Case c : {Case{16000, 48000}, Case{32000, 48000}, Case{48000, 16000},
                       Case{16000, 32000}, Case{48000, 32000}, Case{8000, 48000}}) {
    const double ratio = static_cast<double>(c.in_rate) / c.out_rate;
    const int request = c.in_rate / 100;
    ToneSource a(c.in_rate), b(c.in_rate);
    SincResampler repeating(ratio, request, &a);
    SincResampler general(ratio, request, &b);
    general.InterpolateEveryOutput();
    const int out_block = c.out_rate / 100;
    std::vector<float> x(static_cast<size_t>(out_block)), y(x.size());
    double worst = 0;
    for (int block = 0; block < 300; ++block) {
      repeating.Resample(out_block, x.data());
      general.Resample(out_block, y.data());
      for (int i = 0; i < out_block; ++i) worst = std::max(worst, std::fabs(double(x[i]) - y[i]));
      // A ratio change, and the change back, rebuild the kernels.
      if (block == 150 || block == 200) {
        const double next = block == 150 ? ratio * 1.5 : ratio;
        repeating.ChangeRatio(next);
        general.ChangeRatio(next);
      }
    }
    EXPECT_LT(worst, 0.02) << c.in_rate << " -> " << c.out_rate;
  }
}

TEST(SincResamplerDeathTest, PreconditionsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CountingSource source;
  EXPECT_DEATH(SincResampler(1.0, 0, &source), "request_frames_ > 0");
  EXPECT_DEATH(SincResampler(1.0, 48, &source), "block_size_ > kKernelSize");
  PushSincResampler push(160, 160);
  std::vector<int16_t> in(160), out(160);
  EXPECT_DEATH(push.Resample(in.data(), 100, out.data(), 160),
               "source_length == resampler_->request_frames");
  EXPECT_DEATH(push.Resample(in.data(), 160, out.data(), 100),
               "destination_capacity >= destination_frames_");
}

}  // namespace
}  // namespace TavroRTC
