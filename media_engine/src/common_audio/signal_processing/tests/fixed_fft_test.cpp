#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace {

class FixedFftTest : public ::testing::Test {
 protected:
  void SetUp() override { TavroRtcSpl_InitFunctionTable(); }
};

std::vector<std::complex<double>> ReferenceDft(const std::vector<int16_t>& pairs, int sign) {
  const size_t n = pairs.size() / 2;
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (size_t j = 0; j < n; ++j) {
      const double phase = sign * 2 * M_PI * static_cast<double>(j * k % n) / static_cast<double>(n);
      sum += std::complex<double>(pairs[2 * j], pairs[2 * j + 1]) *
             std::complex<double>(std::cos(phase), std::sin(phase));
    }
    out[k] = sum;
  }
  return out;
}

TEST_F(FixedFftTest, HighAccuracyCosineIsTheDftOverN) {
  const int stages = 8;
  const int n = 1 << stages;
  std::vector<int16_t> data(2 * n);
  for (int i = 0; i < n; ++i) {
    data[2 * i] = static_cast<int16_t>(std::lround(20000 * std::cos(2 * M_PI * 5 * i / n) +
                                                   6000 * std::cos(2 * M_PI * 37 * i / n + 1)));
    data[2 * i + 1] = static_cast<int16_t>(std::lround(3000 * std::sin(2 * M_PI * 11 * i / n)));
  }
  const std::vector<std::complex<double>> reference = ReferenceDft(data, -1);
  TavroRtcSpl_BitReversePairs(data.data(), stages);
  ASSERT_EQ(0, TavroRtcSpl_FixedComplexFft(data.data(), stages, 1));
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(reference[k].real() / n, data[2 * k], 2) << k;
    EXPECT_NEAR(reference[k].imag() / n, data[2 * k + 1], 2) << k;
  }
}

TEST_F(FixedFftTest, LowAccuracyModeStaysClose) {
  const int stages = 6;
  const int n = 1 << stages;
  std::vector<int16_t> data(2 * n);
  for (int i = 0; i < n; ++i) data[2 * i] = static_cast<int16_t>(std::lround(16000 * std::cos(2 * M_PI * 3 * i / n)));
  const std::vector<std::complex<double>> reference = ReferenceDft(data, -1);
  TavroRtcSpl_BitReversePairs(data.data(), stages);
  ASSERT_EQ(0, TavroRtcSpl_FixedComplexFft(data.data(), stages, 0));
  for (int k = 0; k < n; ++k) EXPECT_NEAR(reference[k].real() / n, data[2 * k], 8) << k;
}

TEST_F(FixedFftTest, TooManyStagesAreRefusedUntouched) {
  std::vector<int16_t> data(16, 7);
  EXPECT_EQ(-1, TavroRtcSpl_FixedComplexFft(data.data(), 11, 1));
  EXPECT_EQ(-1, TavroRtcSpl_FixedComplexIfft(data.data(), 11, 1));
  EXPECT_EQ(std::vector<int16_t>(16, 7), data);
}

TEST_F(FixedFftTest, InverseShiftsFirstStageAbove13573) {
  // Two points: one stage, so the result is that stage's shift.
  for (int16_t peak : {int16_t{13573}, int16_t{13574}, int16_t{27146}, int16_t{27147}}) {
    int16_t data[4] = {peak, 0, 0, 0};
    const int expected = peak > 27146 ? 2 : (peak > 13573 ? 1 : 0);
    EXPECT_EQ(expected, TavroRtcSpl_FixedComplexIfft(data, 1, 1)) << peak;
    EXPECT_NEAR(peak / (1 << expected), data[0], 1) << peak;
    EXPECT_NEAR(peak / (1 << expected), data[2], 1) << peak;
  }
}

TEST_F(FixedFftTest, InverseWithScalingMatchesTheReference) {
  const int stages = 7;
  const int n = 1 << stages;
  std::vector<int16_t> data(2 * n);
  for (int i = 0; i < n; ++i) {
    data[2 * i] = static_cast<int16_t>((i * 977) % 2001 - 1000);
    data[2 * i + 1] = static_cast<int16_t>((i * 313) % 801 - 400);
  }
  const std::vector<std::complex<double>> reference = ReferenceDft(data, 1);
  TavroRtcSpl_BitReversePairs(data.data(), stages);
  const int shift = TavroRtcSpl_FixedComplexIfft(data.data(), stages, 1);
  ASSERT_GE(shift, 0);
  const double scale = std::ldexp(1.0, shift);
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(reference[k].real() / scale, data[2 * k], 2 + 0.01 * std::abs(reference[k]) / scale) << k;
    EXPECT_NEAR(reference[k].imag() / scale, data[2 * k + 1], 2 + 0.01 * std::abs(reference[k]) / scale) << k;
  }
}

TEST_F(FixedFftTest, BitReversalMatchesTheIndexRule) {
  for (int stages : {3, 7, 8, 10}) {
    const int n = 1 << stages;
    std::vector<int16_t> data(2 * n);
    for (int i = 0; i < n; ++i) {
      data[2 * i] = static_cast<int16_t>(i);
      data[2 * i + 1] = static_cast<int16_t>(-i);
    }
    TavroRtcSpl_BitReversePairs(data.data(), stages);
    for (int i = 0; i < n; ++i) {
      int reversed = 0;
      for (int b = 0; b < stages; ++b) reversed |= ((i >> b) & 1) << (stages - 1 - b);
      ASSERT_EQ(reversed, data[2 * i]) << stages << " " << i;
      ASSERT_EQ(-reversed, data[2 * i + 1]);
    }
  }
}

TEST_F(FixedFftTest, RealTransformRoundTrip) {
  EXPECT_EQ(nullptr, TavroRtcSpl_CreateRealTransform(11));
  EXPECT_EQ(nullptr, TavroRtcSpl_CreateRealTransform(-1));
  TavroRtcSpl_FreeRealTransform(nullptr);
  TavroRtcSpl_RealTransform* big = TavroRtcSpl_CreateRealTransform(10);
  ASSERT_NE(nullptr, big);
  TavroRtcSpl_FreeRealTransform(big);

  const int order = 7;
  const int n = 1 << order;
  TavroRtcSpl_RealTransform* fft = TavroRtcSpl_CreateRealTransform(order);
  ASSERT_NE(nullptr, fft);
  std::vector<int16_t> real(n);
  for (int i = 0; i < n; ++i) {
    real[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 9 * i / n)));
  }
  std::vector<int16_t> spectrum(n + 2);
  ASSERT_EQ(0, TavroRtcSpl_RealTransformForward(fft, real.data(), spectrum.data()));
  // A sine at bin 9: -n/2 * 12000 / n in the imaginary part.
  EXPECT_NEAR(-6000, spectrum[2 * 9 + 1], 3);
  EXPECT_NEAR(0, spectrum[2 * 9], 3);
  std::vector<int16_t> back(n);
  const int shift = TavroRtcSpl_RealTransformInverse(fft, spectrum.data(), back.data());
  ASSERT_GE(shift, 0);
  // Forward divides by n, which the unscaled inverse sum undoes; the
  // inverse itself divides by 2^shift.
  const double gain = static_cast<double>(1 << shift);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(real[i], back[i] * gain, 4 * gain + 0.01 * std::abs(real[i])) << i;
  TavroRtcSpl_FreeRealTransform(fft);
}

}  // namespace
