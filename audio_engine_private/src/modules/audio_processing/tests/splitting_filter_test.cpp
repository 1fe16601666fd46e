#include "splitting_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_buffer.h"
#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace {

using tavro::me_test::Tone;

double Energy(const std::vector<float>& v, size_t from) {
  double e = 0;
  for (size_t i = from; i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
  return e;
}

TEST(ThreeBandFilterBankTest, TonesLandInTheirOwnBandAndComeBack) {
  struct Row {
    double hz;
    int band;
  } rows[] = {{1000, 0}, {10000, 1}, {20000, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hz);
    const int kFrames = 50;
    const std::vector<double> tone = Tone(row.hz, 48000, 480 * kFrames, 0.5);
    ThreeBandFilterBank bank(480);
    std::vector<float> bands[3];
    std::vector<float> out;
    for (int f = 0; f < kFrames; ++f) {
      float in[480];
      for (int i = 0; i < 480; ++i) in[i] = static_cast<float>(tone[f * 480 + i]);
      float b[3][160];
      float* outs[3] = {b[0], b[1], b[2]};
      bank.Analysis(in, 480, outs);
      for (int k = 0; k < 3; ++k) bands[k].insert(bands[k].end(), b[k], b[k] + 160);
      const float* ins[3] = {b[0], b[1], b[2]};
      float merged[480];
      bank.Synthesis(ins, 160, merged);
      out.insert(out.end(), merged, merged + 480);
    }
    const size_t skip = 160 * 5;
    const double own = Energy(bands[row.band], skip);
    const double total = Energy(bands[0], skip) + Energy(bands[1], skip) + Energy(bands[2], skip);
    EXPECT_GE(own / total, 0.99);

    std::vector<float> in_tail(tone.begin() + 480 * 5, tone.end());
    std::vector<float> out_tail(out.begin() + 480 * 5, out.end());
    const double gain_db = 10 * std::log10(Energy(out_tail, 0) / Energy(in_tail, 0));
    EXPECT_NEAR(0.0, gain_db, 0.5);
  }
}

TEST(ThreeBandFilterBankTest, LengthNotAMultipleOfThreeStopsTheProcess) {
  EXPECT_DEATH(ThreeBandFilterBank bank(100), "a % b == static_cast<T>\\(0\\)");
  ThreeBandFilterBank bank(480);
  float in[480] = {};
  float b[3][160];
  float* outs[3] = {b[0], b[1], b[2]};
  EXPECT_DEATH(bank.Analysis(in, 240, outs), "in_buffer_.size\\(\\)");
}

TEST(SplittingFilterTest, GrowsABankForEachNewChannel) {
  SplittingFilter filter(1);
  EXPECT_EQ(1u, filter.num_banks());
  AudioFrame frame;
  frame.samples_per_channel_ = 480;
  frame.sample_rate_hz_ = 48000;
  frame.num_channels_ = 2;
  for (int i = 0; i < 960; ++i) frame.data_[i] = 0;
  AudioBuffer buffer(2, 480);
  buffer.DeinterleaveFrom(&frame);
  filter.Analysis(&buffer);
  EXPECT_EQ(2u, filter.num_banks());
}

TEST(SplittingFilterTest, StereoToneSplitsAndMergesPerChannel) {
  const int kFrames = 30;
  // Left 1 kHz, right 20 kHz.
  const std::vector<int16_t> left = tavro::me_test::ToS16(Tone(1000, 48000, 480 * kFrames, 0.3));
  const std::vector<int16_t> right = tavro::me_test::ToS16(Tone(20000, 48000, 480 * kFrames, 0.3));
  SplittingFilter filter(2);
  AudioBuffer buffer(2, 480);
  double low_left = 0, extra_left = 0, low_right = 0, extra_right = 0;
  std::vector<int16_t> out_left;
  for (int f = 0; f < kFrames; ++f) {
    AudioFrame frame;
    frame.samples_per_channel_ = 480;
    frame.sample_rate_hz_ = 48000;
    frame.num_channels_ = 2;
    for (int i = 0; i < 480; ++i) {
      frame.data_[2 * i] = left[f * 480 + i];
      frame.data_[2 * i + 1] = right[f * 480 + i];
    }
    buffer.DeinterleaveFrom(&frame);
    filter.Analysis(&buffer);
    if (f >= 5) {
      for (int i = 0; i < 160; ++i) {
        low_left += std::pow(buffer.low_pass_split_data(0)[i], 2);
        extra_left += std::pow(buffer.extra_pass_split_data(0)[i], 2);
        low_right += std::pow(buffer.low_pass_split_data(1)[i], 2);
        extra_right += std::pow(buffer.extra_pass_split_data(1)[i], 2);
      }
    }
    filter.Synthesis(&buffer);
    buffer.InterleaveTo(&frame, true);
    if (f >= 5) {
      for (int i = 0; i < 480; ++i) out_left.push_back(frame.data_[2 * i]);
    }
  }
  EXPECT_GT(low_left, 100 * extra_left);
  EXPECT_GT(extra_right, 100 * low_right);
  const std::vector<int16_t> in_left(left.begin() + 480 * 5, left.end());
  EXPECT_NEAR(1.0, tavro::me_test::RmsS16(out_left) / tavro::me_test::RmsS16(in_left), 0.06);
}

TEST(TwoBandSplitTest, LowToneStaysLowAndMergesBack) {
  const int kFrames = 30;
  const std::vector<int16_t> tone = tavro::me_test::ToS16(Tone(2000, 32000, 320 * kFrames, 0.3));
  int32_t a1[6] = {}, a2[6] = {}, s1[6] = {}, s2[6] = {};
  double low = 0, high = 0;
  std::vector<int16_t> out;
  for (int f = 0; f < kFrames; ++f) {
    int16_t lo[160], hi[160], merged[320];
    SplitIntoTwoBands(&tone[f * 320], lo, hi, a1, a2);
    MergeTwoBands(lo, hi, merged, s1, s2);
    if (f >= 5) {
      for (int i = 0; i < 160; ++i) {
        low += static_cast<double>(lo[i]) * lo[i];
        high += static_cast<double>(hi[i]) * hi[i];
      }
      out.insert(out.end(), merged, merged + 320);
    }
  }
  EXPECT_GT(low, 1000 * high);
  const std::vector<int16_t> in(tone.begin() + 320 * 5, tone.end());
  EXPECT_NEAR(1.0, tavro::me_test::RmsS16(out) / tavro::me_test::RmsS16(in), 0.06);
}

}  // namespace
}  // namespace TavroRTC
