// The 8 to 16 kHz extension: silence, the one-block lag of the low band,
// the image of a tone and long noise runs.
#include "acm_bwe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "media_engine/audio_generators.h"

namespace TavroRTC {
namespace acm2 {
namespace {

std::vector<int16_t> BweTone(double hz, int rate, size_t n, double amplitude) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / rate));
  }
  return x;
}

// Level of one frequency (Goertzel), in dB.
double LevelDb(const std::vector<int16_t>& x, size_t from, size_t n, double hz, int rate) {
  const double w = 2 * M_PI * hz / rate;
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double s = x[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 10 * std::log10(power + 1e-9);
}

// 8 kHz input through both steps, 10 ms at a time.
std::vector<int16_t> Extend(AcmBwe* bwe, const std::vector<int16_t>& narrow) {
  std::vector<int16_t> out;
  for (size_t b = 0; b + 80 <= narrow.size(); b += 80) {
    int16_t up[160], wide[160];
    EXPECT_EQ(160, bwe->Upsample8kTo16k(&narrow[b], 80, up));
    EXPECT_EQ(0, bwe->BWE_Extention8k_16k(up, 160, wide));
    out.insert(out.end(), wide, wide + 160);
  }
  return out;
}

TEST(AcmBweTest, SilenceGivesSilenceAndKeepsTheState) {
  AcmBwe bwe;
  const std::vector<int16_t> tone = BweTone(500, 16000, 160, 8000);
  int16_t out[160];
  ASSERT_EQ(0, bwe.BWE_Extention8k_16k(tone.data(), 160, out));
  ASSERT_EQ(0, bwe.BWE_Extention8k_16k(tone.data(), 160, out));
  const float gain = bwe.prev_gain();
  // A silent frame needs two silent blocks.
  const std::vector<int16_t> zeros(160, 0);
  ASSERT_EQ(0, bwe.BWE_Extention8k_16k(zeros.data(), 160, out));
  ASSERT_EQ(0, bwe.BWE_Extention8k_16k(zeros.data(), 160, out));
  const std::vector<int16_t> held(bwe.delayed_lowband(), bwe.delayed_lowband() + 160);
  for (int k = 0; k < 3; ++k) {
    for (int16_t& s : out) s = 99;
    ASSERT_EQ(0, bwe.BWE_Extention8k_16k(zeros.data(), 160, out));
    for (int16_t s : out) ASSERT_EQ(0, s);
  }
  EXPECT_EQ(held, std::vector<int16_t>(bwe.delayed_lowband(), bwe.delayed_lowband() + 160));
  EXPECT_EQ(gain, bwe.prev_gain());
  EXPECT_EQ(-1, bwe.BWE_Extention8k_16k(zeros.data(), 80, out));
}

TEST(AcmBweTest, EachBlockCarriesThePreviousLowBand) {
  AcmBwe bwe;
  // Narrowband speech-like input, upsampled: nothing above 4 kHz.
  const std::vector<int16_t> narrow = tavro::me_test::Vowel(150, 8000, 80 * 20, 0.3);
  std::vector<int16_t> up(160 * 20);
  for (int k = 0; k < 20; ++k) bwe.Upsample8kTo16k(&narrow[80 * k], 80, &up[160 * k]);
  AcmBwe extension;
  int16_t out[160];
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(0, extension.BWE_Extention8k_16k(&up[160 * k], 160, out));
    if (k < 2) continue;
    // The output is block k - 1 plus a weaker estimated band; block k
    // itself is far away (the vowel changes within a block).
    double to_previous = 0, to_current = 0, ref = 0;
    for (int n = 0; n < 160; ++n) {
      const double previous = up[160 * (k - 1) + n];
      const double current = up[160 * k + n];
      to_previous += (out[n] - previous) * (out[n] - previous);
      to_current += (out[n] - current) * (out[n] - current);
      ref += previous * previous;
    }
    EXPECT_LT(to_previous, 0.25 * ref) << k;
    EXPECT_LT(to_previous, 0.5 * to_current) << k;
  }
}

TEST(AcmBweTest, ToneImageAtSevenKilohertzStaysLow) {
  AcmBwe bwe;
  const std::vector<int16_t> narrow = BweTone(1000, 8000, 8000, 10000);
  const std::vector<int16_t> out = Extend(&bwe, narrow);
  const size_t from = 3200, n = 8000;
  const double tone = LevelDb(out, from, n, 1000, 16000);
  const double image = LevelDb(out, from, n, 7000, 16000);
  EXPECT_GE(tone - image, 30.0);
}

TEST(AcmBweTest, TenSecondsOfNoiseStayFinite) {
  AcmBwe bwe;
  const std::vector<int16_t> noise = tavro::me_test::LcgNoise(5, 80000, 6000);
  const std::vector<int16_t> out = Extend(&bwe, noise);
  EXPECT_TRUE(std::isfinite(bwe.prev_gain()));
  EXPECT_LE(bwe.prev_gain(), 8.0f);
  // The low band keeps coming through: the output is not muted.
  double energy = 0;
  for (size_t i = out.size() - 16000; i < out.size(); ++i) energy += double(out[i]) * out[i];
  EXPECT_GT(energy, 0.0);
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
