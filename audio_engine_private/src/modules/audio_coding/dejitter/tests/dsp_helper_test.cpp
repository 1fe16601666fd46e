#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "audio_multi_vector.h"
#include "dsp_helper.h"

namespace TavroRTC {
namespace {

TEST(DspHelperTest, RampSignalRule) {
  const std::vector<int16_t> in(100, 1000);
  std::vector<int16_t> out(100);
  // Full gain and a rising increment: unchanged, factor capped at 16384.
  EXPECT_EQ(16384, DspHelper::RampSignal(in.data(), in.size(), 16384, 1000, out.data()));
  EXPECT_EQ(in, out);
  // A falling ramp reaches 0 and stays there.
  EXPECT_EQ(0, DspHelper::RampSignal(in.data(), in.size(), 16384, -(1 << 20), out.data()));
  EXPECT_EQ(1000, out[0]);
  EXPECT_EQ(0, out[1]);
  EXPECT_EQ(0, out[99]);
  // A Q20 increment below one Q14 step accumulates: 64 steps of 1 make one.
  std::vector<int16_t> same = in;
  EXPECT_EQ(8193, DspHelper::RampSignal(same.data(), 64, 8192, 1));
}

TEST(DspHelperTest, RampOverAMultiVectorRange) {
  AudioMultiVector m(2, 10);
  for (size_t c = 0; c < 2; ++c) {
    for (size_t i = 0; i < 10; ++i) m[c][i] = 16384;
  }
  EXPECT_EQ(0, DspHelper::RampSignal(&m, 2, 3, 16384, -(16384 << 6)));
  EXPECT_EQ(16384, m[1][1]);
  EXPECT_EQ(16384, m[1][2]);  // the first sample keeps the start factor
  EXPECT_EQ(0, m[1][3]);
  EXPECT_EQ(16384, m[0][5]);
  // A range beyond the size does nothing.
  EXPECT_EQ(1234, DspHelper::RampSignal(&m, 8, 3, 1234, 5));
  EXPECT_EQ(16384, m[0][9]);
}

TEST(DspHelperTest, CrossFadeUnmuteAndMute) {
  const std::vector<int16_t> a(8, 1000), b(8, -1000);
  std::vector<int16_t> out(8);
  int16_t mix = 16384;
  DspHelper::CrossFade(a.data(), b.data(), 8, &mix, 0, out.data());
  EXPECT_EQ(a, out);
  EXPECT_EQ(16384, mix);
  mix = 16384;
  DspHelper::CrossFade(a.data(), b.data(), 8, &mix, 2048, out.data());
  EXPECT_EQ(0, mix);
  EXPECT_EQ(1000, out[0]);
  EXPECT_EQ(-750, out[7]);  // f = 2048: 0.125 x 1000 - 0.875 x 1000

  int16_t factor = 0;
  DspHelper::UnmuteSignal(a.data(), 8, &factor, static_cast<int16_t>(16384 << 3 >> 3), out.data());
  EXPECT_EQ(0, out[0]);
  EXPECT_GT(factor, 0);

  std::vector<int16_t> s(4, 16384);
  DspHelper::MuteSignal(s.data(), 1 << 18, 4);  // a quarter per sample (Q20)
  EXPECT_EQ(16384, s[0]);
  EXPECT_EQ(12288, s[1]);
  EXPECT_EQ(4096, s[3]);
  std::vector<int16_t> t(4, 16384);
  DspHelper::MuteSignal(t.data(), 1 << 20, 4);
  EXPECT_EQ(0, t[1]);
  EXPECT_EQ(0, t[2]);  // never a negative gain
}

TEST(DspHelperTest, PeakDetectionEnds) {
  // Peak at index 0: position 0, value data[0].
  std::vector<int16_t> d = {90, 10, 5, 3, 2, 0};
  size_t index[2];
  int16_t value[2];
  DspHelper::PeakDetection(d.data(), 5, 1, 2, index, value);
  EXPECT_EQ(0u, index[0]);
  EXPECT_EQ(90, value[0]);

  // Two peaks; the first at the next-to-last searched index with a rising
  // last value: the midpoint at the odd position.
  std::vector<int16_t> e = {1, 2, 3, 50, 60};
  DspHelper::PeakDetection(e.data(), 5, 2, 1, index, value);
  EXPECT_EQ(7u, index[0]);  // (2 x 3 + 1) x 1
  EXPECT_EQ(55, value[0]);
  // The zone around the first peak was cleared; the second is found elsewhere.
  EXPECT_EQ(0, e[3]);
  EXPECT_EQ(0, e[1]);
  EXPECT_EQ(1, e[0]);
  EXPECT_EQ(0u, index[1]);
}

TEST(DspHelperTest, ParabolicFitRefinesTowardTheLargerNeighbour) {
  struct Case {
    int16_t p[3];
    int fs_mult;
    size_t expected_index;
  } cases[] = {
      {{100, 200, 100}, 1, 10},  // symmetric: the peak itself
      {{100, 200, 190}, 1, 11},  // right neighbour larger: right of it
      {{190, 200, 100}, 1, 9},   // left neighbour larger: left of it
      {{100, 200, 100}, 4, 40}, {{199, 200, 0}, 6, 54},
  };
  for (const Case& c : cases) {
    size_t index = 5;
    int16_t value = 0;
    DspHelper::ParabolicFit(c.p, c.fs_mult, &index, &value);
    EXPECT_EQ(c.expected_index, index) << c.p[0] << " " << c.p[2] << " x" << c.fs_mult;
    EXPECT_GE(value, 200);
  }
}

TEST(DspHelperTest, MinDistortionFindsThePeriod) {
  std::vector<int16_t> s(200);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i % 20) * 100);
  int32_t distortion = 0;
  EXPECT_EQ(20, DspHelper::MinDistortion(&s[100], 10, 30, 40, &distortion));
  EXPECT_EQ(0, distortion);
  EXPECT_EQ(-1, DspHelper::MinDistortion(&s[100], 30, 10, 40, &distortion));
  EXPECT_EQ(INT32_MAX, distortion);
}

TEST(DspHelperTest, DownsampleTo4kHzRates) {
  std::vector<int16_t> in(480, 1000);
  std::vector<int16_t> out(40);
  for (int rate : {8000, 16000, 32000, 48000}) {
    EXPECT_EQ(0, DspHelper::DownsampleTo4kHz(in.data(), in.size(), 40, rate, true, out.data()))
        << rate;
  }
  EXPECT_EQ(-1, DspHelper::DownsampleTo4kHz(in.data(), in.size(), 40, 44100, true, out.data()));
  EXPECT_EQ(-1, DspHelper::DownsampleTo4kHz(in.data(), 20, 40, 48000, false, out.data()));
}

TEST(DspHelperTest, NormW32) {
  EXPECT_EQ(0, NormW32(0));
  EXPECT_EQ(30, NormW32(1));
  EXPECT_EQ(0, NormW32(0x40000000));
  EXPECT_EQ(31, NormW32(-1));
  EXPECT_EQ(0, NormW32(INT32_MIN));
}

}  // namespace
}  // namespace TavroRTC
