#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "modules/audio_coding/codecs/zela/fixed_point.h"
#include "modules/audio_coding/codecs/zela/lpc_utils.h"

namespace TavroRTC {
namespace {

TEST(ZelaFixedPoint, MultipliersEqualTheWideProducts) {
  std::mt19937 rng(89);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 100000; ++i) {
    const int32_t a = any(rng), b = any(rng);
    const int64_t lo = static_cast<int16_t>(b);
    const int64_t hi = b >> 16;
    ASSERT_EQ(static_cast<int32_t>((a * lo) >> 16), ZELA_SMULWB(a, b)) << a << " " << b;
    ASSERT_EQ(static_cast<int32_t>((a * hi) >> 16), ZELA_SMULWT(a, b)) << a << " " << b;
    const int64_t wide = (static_cast<int64_t>(a) * b) >> 16;
    if (wide >= INT32_MIN && wide <= INT32_MAX) {
      ASSERT_EQ(static_cast<int32_t>(wide), ZELA_SMULWW(a, b)) << a << " " << b;
    }
  }
}

TEST(ZelaFixedPoint, RoundingShiftAndSaturation) {
  EXPECT_EQ(2, ZELA_RSHIFT_ROUND(3, 1));
  EXPECT_EQ(-1, ZELA_RSHIFT_ROUND(-3, 1));
  EXPECT_EQ(INT32_MAX / 2 + 1, ZELA_RSHIFT_ROUND(INT32_MAX, 1));
  EXPECT_EQ(1, ZELA_RSHIFT_ROUND(32768, 16));
  EXPECT_EQ(0, ZELA_RSHIFT_ROUND(32767, 16));
  EXPECT_EQ(32767, ZELA_SAT16(40000));
  EXPECT_EQ(-32768, ZELA_SAT16(-40000));
  EXPECT_EQ(123, ZELA_SAT16(123));
  EXPECT_EQ(7 + ZELA_SMULWB(1 << 20, 300), ZELA_SMLAWB(7, 1 << 20, 300));
}

TEST(ZelaFixedPoint, Log2LinAtTheDomainEdges) {
  const struct {
    int32_t in;
    int32_t out;
  } cases[] = {{3967, 2130706432}, {3968, INT32_MAX}, {4095, INT32_MAX},
               {-1, 0},            {2048, 65536},     {0, 1}};
  for (const auto& c : cases) EXPECT_EQ(c.out, ZELA_log2lin(c.in)) << c.in;
}

// Both conversions floor their parabolic corrections, so a round trip loses
// up to three Q7 steps where the fraction is small (never more).
TEST(ZelaFixedPoint, Log2LinThenLin2LogComesBackWithinThreeSteps) {
  int worst = 0;
  for (int32_t log_Q7 = 2048; log_Q7 < 3968; ++log_Q7) {
    const int32_t back = ZELA_lin2log(ZELA_log2lin(log_Q7));
    worst = std::max(worst, std::abs(log_Q7 - back));
  }
  EXPECT_EQ(3, worst);
  for (double x = 65536.0; x < 2.0e9; x *= 1.0013) {
    const int32_t lin = static_cast<int32_t>(x);
    ASSERT_NEAR(std::log2(lin) * 128.0, ZELA_lin2log(lin), 4.0) << lin;
  }
}

TEST(ZelaFixedPoint, LaroiaWeightsTreatCloseOrCrossedNeighboursAsSpacingThree) {
  int32_t w[4];
  const int32_t tight[4] = {5000, 5001, 12000, 20000};
  ZELA_NLSF_VQ_weights_laroia(w, tight, 4);
  EXPECT_EQ(32767, w[0]);
  EXPECT_EQ(32767, w[1]);
  EXPECT_EQ((1 << 21) / 6999 + (1 << 21) / 8000, w[2]);
  EXPECT_EQ((1 << 21) / 8000 + (1 << 21) / 12768, w[3]);
  // Equal or crossed entries divide by the floor of 3, never by 0 or less.
  const int32_t crossed[2] = {9000, 8000};
  ZELA_NLSF_VQ_weights_laroia(w, crossed, 2);
  EXPECT_EQ(32767, w[0]);
  const int32_t wide[2] = {10000, 20000};
  ZELA_NLSF_VQ_weights_laroia(w, wide, 2);
  EXPECT_EQ((1 << 21) / 10000 + (1 << 21) / 10000, w[0]);
  EXPECT_EQ((1 << 21) / 10000 + (1 << 21) / 12768, w[1]);
}

TEST(ZelaFixedPoint, BandwidthExpandersFollowThePowersOfTheChirp) {
  int16_t a16[6] = {4096, -4096, 2000, -2000, 1000, 8191};
  int32_t a32[6] = {1 << 16, -(1 << 16), 50000, -50000, 25000, 1 << 20};
  const int16_t a16_in[6] = {4096, -4096, 2000, -2000, 1000, 8191};
  const int32_t a32_in[6] = {1 << 16, -(1 << 16), 50000, -50000, 25000, 1 << 20};
  const double chirp = 0.9;
  ZELA_bwexpander(a16, 6, static_cast<int32_t>(chirp * 65536));
  ZELA_bwexpander_32(a32, 6, static_cast<int32_t>(chirp * 65536));
  for (int i = 0; i < 6; ++i) {
    const double scale = std::pow(chirp, i + 1);
    EXPECT_NEAR(a16_in[i] * scale, a16[i], 2.0) << i;
    EXPECT_NEAR(a32_in[i] * scale, a32[i], 2.0 + std::abs(a32_in[i]) * 1e-4) << i;
  }
}

TEST(ZelaFixedPoint, InterpolateBetweenTwoVectors) {
  const int32_t x0[2] = {100, -400}, x1[2] = {300, 400};
  int32_t out[2];
  const struct {
    int factor;
    int32_t first, second;
  } cases[] = {{0, 100, -400}, {2, 200, 0}, {4, 300, 400}, {1, 150, -200}};
  for (const auto& c : cases) {
    ZELA_interpolate(out, x0, x1, c.factor, 2);
    EXPECT_EQ(c.first, out[0]) << c.factor;
    EXPECT_EQ(c.second, out[1]) << c.factor;
  }
}

// Step-up recursion in floating point: a_k = -k_k, a_n += a_(k-n-1) x k_k.
std::vector<double> StepUp(const std::vector<double>& rc) {
  std::vector<double> a;
  for (size_t k = 0; k < rc.size(); ++k) {
    const std::vector<double> prev = a;
    for (size_t n = 0; n < k; ++n) a[n] = prev[n] + prev[k - n - 1] * rc[k];
    a.push_back(-rc[k]);
  }
  return a;
}

TEST(ZelaFixedPoint, BothK2aMatchTheStepUpRecursion) {
  const std::vector<double> rc = {0.6, -0.3, 0.25, -0.1, 0.05};
  const std::vector<double> a = StepUp(rc);
  int16_t rc_Q15[5];
  int32_t rc_Q16[5], A15[5], A16[5];
  for (int k = 0; k < 5; ++k) {
    rc_Q15[k] = static_cast<int16_t>(std::lround(rc[k] * 32768));
    rc_Q16[k] = static_cast<int32_t>(std::lround(rc[k] * 65536));
  }
  ZELA_k2a(A15, rc_Q15, 5);
  ZELA_k2a_Q16(A16, rc_Q16, 5);
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(a[k], A15[k] / 16777216.0, 1e-3) << k;
    EXPECT_NEAR(a[k], A16[k] / 16777216.0, 1e-3) << k;
  }
  EXPECT_EQ(-(rc_Q15[0] << 9), (ZELA_k2a(A15, rc_Q15, 1), A15[0]));
}

TEST(ZelaFixedPoint, MaPredictionSubtractsThePastAndCarriesItsState) {
  const int16_t in[6] = {1000, 2000, -3000, 4000, 32767, -32768};
  const int16_t one_tap[1] = {4096};  // out = in[k] - in[k-1], saturated
  int32_t S[1] = {0};
  int16_t out[6];
  ZELA_MA_Prediction(in, one_tap, S, out, 3, 1);
  ZELA_MA_Prediction(in + 3, one_tap, S, out + 3, 3, 1);  // state carries over
  const int16_t expected[6] = {1000, 1000, -5000, 7000, 28767, -32768};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(expected[k], out[k]) << k;
}

TEST(ZelaFixedPoint, LpcSynthesisFilterPassesUnitGainAndCarriesItsState) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-20000, 20000);
  int16_t in[40];
  for (int16_t& v : in) v = static_cast<int16_t>(sample(rng));
  const int16_t zero_A[16] = {};
  int32_t S[16] = {};
  int16_t out[40];
  ZELA_LPC_synthesis_filter(in, zero_A, 1 << 26, S, out, 40, 16);
  for (int k = 0; k < 40; ++k) ASSERT_EQ(in[k], out[k]);

  const int16_t A[10] = {3000, -1500, 800, -400, 200, -100, 50, -25, 12, -6};
  int32_t whole_S[10] = {}, split_S[10] = {};
  int16_t whole[40], split[40];
  ZELA_LPC_synthesis_filter(in, A, 1 << 25, whole_S, whole, 40, 10);
  ZELA_LPC_synthesis_filter(in, A, 1 << 25, split_S, split, 17, 10);
  ZELA_LPC_synthesis_filter(in + 17, A, 1 << 25, split_S, split + 17, 23, 10);
  for (int k = 0; k < 40; ++k) ASSERT_EQ(whole[k], split[k]) << k;
  int16_t order16[40];
  int32_t S16[16] = {};
  int16_t A16[16] = {};
  std::copy(A, A + 10, A16);
  ZELA_LPC_synthesis_order16(in, A16, 1 << 25, S16, order16, 40);
  for (int k = 0; k < 40; ++k) ASSERT_EQ(whole[k], order16[k]) << k;
}

TEST(ZelaFixedPoint, ScaledCopiesAndInnerProducts) {
  const int16_t in[3] = {20000, -20000, 7};
  int16_t out[3];
  ZELA_scale_copy_vector16(out, in, 32768, 3);  // half, rounded down
  EXPECT_EQ(10000, out[0]);
  EXPECT_EQ(-10000, out[1]);
  EXPECT_EQ(3, out[2]);
  ZELA_scale_copy_vector_FIX(out, in, 3, 3);  // low 16 bits of the product
  EXPECT_EQ(static_cast<int16_t>(60000 & 0xFFFF), out[0]);
  EXPECT_EQ(static_cast<int16_t>(-60000 & 0xFFFF), out[1]);
  EXPECT_EQ(21, out[2]);

  int16_t big[4] = {32767, 32767, 32767, 32767};
  const int64_t wide = 4LL * 32767 * 32767;
  EXPECT_EQ(wide, ZELA_inner_prod16_aligned_64(big, big, 4));
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(wide)), ZELA_inner_prod_aligned(big, big, 4));
}

}  // namespace
}  // namespace TavroRTC
