#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common_audio/signal_processing/include/audio_util.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace {

class SplTest : public ::testing::Test {
 protected:
  void SetUp() override { TavroRtcSpl_InitFunctionTable(); }
};

TEST_F(SplTest, ExtremesOfEdgeVectors) {
  const int16_t min16[] = {-32768};
  EXPECT_EQ(32767, TavroRtcSpl_PeakAbsW16(min16, 1));
  EXPECT_EQ(-1, TavroRtcSpl_PeakAbsW16(min16, 0));
  EXPECT_EQ(-1, TavroRtcSpl_PeakAbsW16(nullptr, 3));
  const int32_t min32[] = {INT32_MIN, 5};
  EXPECT_EQ(0x7fffffff, TavroRtcSpl_PeakAbsW32(min32, 2));
  EXPECT_EQ(-1, TavroRtcSpl_PeakAbsW32(min32, 0));

  const int16_t v[] = {3, 7, 7, -9, -9};
  EXPECT_EQ(7, TavroRtcSpl_LargestW16(v, 5));
  EXPECT_EQ(-9, TavroRtcSpl_SmallestW16(v, 5));
  EXPECT_EQ(1, TavroRtcSpl_IndexOfMaxW16(v, 5));
  EXPECT_EQ(3, TavroRtcSpl_IndexOfMinW16(v, 5));
  EXPECT_EQ(3, TavroRtcSpl_IndexOfPeakAbsW16(v, 5));
  const int16_t zeros[] = {0, 0};
  EXPECT_EQ(0, TavroRtcSpl_IndexOfPeakAbsW16(zeros, 2));
  const int32_t w[] = {-4, 10, 10, -20};
  EXPECT_EQ(1, TavroRtcSpl_IndexOfMaxW32(w, 4));
  EXPECT_EQ(3, TavroRtcSpl_IndexOfMinW32(w, 4));
  EXPECT_EQ(10, TavroRtcSpl_LargestW32(w, 4));
  EXPECT_EQ(-20, TavroRtcSpl_SmallestW32(w, 4));

  // Bad input of every extreme routine.
  EXPECT_EQ(-32768, TavroRtcSpl_LargestW16(nullptr, 1));
  EXPECT_EQ(INT32_MIN, TavroRtcSpl_LargestW32(w, 0));
  EXPECT_EQ(32767, TavroRtcSpl_SmallestW16(v, -1));
  EXPECT_EQ(INT32_MAX, TavroRtcSpl_SmallestW32(nullptr, 4));
  EXPECT_EQ(-1, TavroRtcSpl_IndexOfMaxW16(v, 0));
  EXPECT_EQ(-1, TavroRtcSpl_IndexOfMinW32(nullptr, 2));
}

TEST_F(SplTest, DivisionsIncludingByZero) {
  EXPECT_EQ(0x7fffffff, TavroRtcSpl_DivideW32ByW16(5, 0));
  EXPECT_EQ(32767, TavroRtcSpl_DivideW32ByW16ToW16(5, 0));
  EXPECT_EQ(0xffffffffu, TavroRtcSpl_DivideU32ByU16(5, 0));
  EXPECT_EQ(-2, TavroRtcSpl_DivideW32ByW16(-7, 3));  // toward zero
  EXPECT_EQ(2, TavroRtcSpl_DivideW32ByW16ToW16(7, 3));
  EXPECT_EQ(50000u, TavroRtcSpl_DivideU32ByU16(100000, 2));

  EXPECT_EQ(0, TavroRtcSpl_DivideToQ31(0, 7));
  EXPECT_EQ(0x40000000, TavroRtcSpl_DivideToQ31(1, 2));
  EXPECT_EQ(-0x40000000, TavroRtcSpl_DivideToQ31(-3, 6));
  EXPECT_EQ(-0x40000000, TavroRtcSpl_DivideToQ31(3, -6));

  // num / den in Q31 with den = 0.5 in hi/low form: 0.25 / 0.5 ~ 0.5.
  const int32_t den = 0x40000000;
  const int16_t hi = static_cast<int16_t>(den >> 16);
  const int16_t low = static_cast<int16_t>((den - (hi << 16)) >> 1);
  const int32_t q = TavroRtcSpl_DivideW32ByHiLow(0x20000000, hi, low);
  EXPECT_NEAR(0x40000000, q, 0x40000000 / 1000);
  // den = 0.75: 0.3 / 0.75 = 0.4.
  const int32_t den2 = static_cast<int32_t>(0.75 * 2147483648.0);
  const int16_t hi2 = static_cast<int16_t>(den2 >> 16);
  const int16_t low2 = static_cast<int16_t>((den2 - (hi2 * 65536)) >> 1);
  EXPECT_NEAR(0.4, TavroRtcSpl_DivideW32ByHiLow(static_cast<int32_t>(0.3 * 2147483648.0), hi2, low2) /
                       2147483648.0,
              1e-4);
}

TEST_F(SplTest, SquareRoots) {
  struct Row {
    int32_t value;
    int32_t root;
  };
  for (const Row& row : {Row{15, 3}, Row{16, 4}, Row{0x7fffffff, 46340}, Row{0, 0}, Row{1, 1},
                         Row{99, 9}}) {
    EXPECT_EQ(row.root, TavroRtcSpl_IntegerSquareRoot(row.value)) << row.value;
  }
  EXPECT_EQ(0, TavroRtcSpl_SquareRoot(0));
  EXPECT_EQ(TavroRtcSpl_SquareRoot(2147483647), TavroRtcSpl_SquareRoot(INT32_MIN));
  EXPECT_EQ(TavroRtcSpl_SquareRoot(12345), TavroRtcSpl_SquareRoot(-12345));
  for (int32_t v : {4, 100, 1000, 65536, 1000000, 123456789, 2000000000}) {
    const double expected = std::sqrt(static_cast<double>(v));
    EXPECT_NEAR(expected, TavroRtcSpl_SquareRoot(v), expected * 0.01 + 1) << v;
  }
}

TEST_F(SplTest, SeedSequence) {
  uint32_t seed = 0;
  EXPECT_EQ(0, TavroRtcSpl_UniformRandom(&seed));
  EXPECT_EQ(1u, seed);
  EXPECT_EQ(1, TavroRtcSpl_UniformRandom(&seed));
  EXPECT_EQ(69070u, seed);
  EXPECT_EQ(static_cast<int32_t>((69070u * 69069u + 1u) & 0x7fffffffu),
            TavroRtcSpl_NextSeed(&seed));

  uint32_t g = 0;
  EXPECT_EQ(9178, TavroRtcSpl_GaussianRandom(&g));  // table[1 >> 23] = table[0]

  uint32_t a = 12345, b = 12345;
  int16_t filled[4];
  EXPECT_EQ(4, TavroRtcSpl_FillRandomW16(filled, 4, &a));
  for (int16_t v : filled) EXPECT_EQ(TavroRtcSpl_UniformRandom(&b), v);
  EXPECT_EQ(b, a);
  EXPECT_EQ(0, TavroRtcSpl_FillRandomW16(filled, 0, &a));
  EXPECT_EQ(b, a);
}

TEST_F(SplTest, GaussianValuesHaveTheTableScale) {
  uint32_t seed = 777;
  double sum = 0, sum2 = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double v = TavroRtcSpl_GaussianRandom(&seed);
    sum += v;
    sum2 += v * v;
  }
  const double mean = sum / n;
  EXPECT_NEAR(0, mean, 400);
  EXPECT_NEAR(8000, std::sqrt(sum2 / n - mean * mean), 800);
}

TEST_F(SplTest, GainsRoundAndSaturateAsDocumented) {
  const int16_t in1[] = {1000, -1000, 32767};
  const int16_t in2[] = {3, -3, 32767};
  int16_t out[3] = {7, 7, 7};
  EXPECT_EQ(-1, TavroRtcSpl_GainAndAddVectorsRounded(in1, 16384, in2, 16384, -1, out, 3));
  EXPECT_EQ((std::vector<int16_t>{7, 7, 7}), std::vector<int16_t>(out, out + 3));
  EXPECT_EQ(-1, TavroRtcSpl_GainAndAddVectorsRounded(nullptr, 1, in2, 1, 0, out, 3));
  EXPECT_EQ(-1, TavroRtcSpl_GainAndAddVectorsRounded(in1, 1, in2, 1, 0, out, 0));
  ASSERT_EQ(0, TavroRtcSpl_GainAndAddVectorsRounded(in1, 16384, in2, 16384, 15, out, 3));
  // (16384 (1000 + 3) + 16384) >> 15 = 502 (half plus rounding).
  EXPECT_EQ(502, out[0]);
  EXPECT_EQ(-501, out[1]);
  EXPECT_EQ(32767, out[2]);

  const int16_t loud[] = {20000, -20000, 100};
  TavroRtcSpl_GainVectorSaturated(loud, out, 3, 3, 1);
  EXPECT_EQ((std::vector<int16_t>{30000, -30000, 150}), std::vector<int16_t>(out, out + 3));
  TavroRtcSpl_GainVectorSaturated(loud, out, 4, 3, 1);
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, 200}), std::vector<int16_t>(out, out + 3));
  TavroRtcSpl_GainVector(loud, out, 4, 3, 1);  // truncates to 16 bits
  EXPECT_EQ(static_cast<int16_t>(40000), out[0]);

  const int32_t wide[] = {70000, -70000, 6};
  TavroRtcSpl_ShiftVectorW32ToW16(out, 3, wide, 1);
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, 3}), std::vector<int16_t>(out, out + 3));
  TavroRtcSpl_ShiftVectorW32ToW16(out, 3, wide, -2);
  EXPECT_EQ(24, out[2]);

  int16_t shifted[3];
  const int16_t s[] = {-5, 4, 1};
  TavroRtcSpl_ShiftVectorW16(shifted, 3, s, 1);
  EXPECT_EQ((std::vector<int16_t>{-3, 2, 0}), std::vector<int16_t>(shifted, shifted + 3));
  TavroRtcSpl_ShiftVectorW16(shifted, 3, s, -2);
  EXPECT_EQ((std::vector<int16_t>{-20, 16, 4}), std::vector<int16_t>(shifted, shifted + 3));

  const int16_t a[] = {100, 200};
  TavroRtcSpl_ScaleVectorWithRound(out, a, 3, 1, 1, 2);
  EXPECT_EQ(150, out[0]);
  EXPECT_EQ(300, out[1]);
  TavroRtcSpl_AccumulateAffine(out, a, 1, 0, 0, 2);
  EXPECT_EQ(250, out[0]);
  TavroRtcSpl_GainAndAddVectors(a, 2, 1, a, 3, 0, out, 2);
  EXPECT_EQ(400, out[0]);  // (3 * 100) + (2 * 100 >> 1)
  const int16_t window[] = {1, 2, 4};
  TavroRtcSpl_MultiplyReversed(out, a, window + 2, 2, 0);
  EXPECT_EQ(400, out[0]);
  EXPECT_EQ(400, out[1]);
  TavroRtcSpl_MultiplyElementwise(out, a, a, 2, 8);
  EXPECT_EQ(39, out[0]);
  TavroRtcSpl_AddAndShift(out, a, a, 2, 1);
  EXPECT_EQ(100, out[0]);
}

TEST_F(SplTest, FillCopyAndEnergy) {
  int16_t v[5] = {9, 9, 9, 9, 9};
  TavroRtcSpl_FillW16(v, 3, 0);
  EXPECT_EQ(9, v[0]);
  EXPECT_EQ(2, TavroRtcSpl_OnesW16(v, 2));
  EXPECT_EQ(1, v[1]);
  EXPECT_EQ(9, v[2]);
  EXPECT_EQ(5, TavroRtcSpl_ZeroW16(v, 5));
  int32_t w[3];
  TavroRtcSpl_FillW32(w, -7, 3);
  EXPECT_EQ(-7, w[2]);
  const int16_t src[] = {1, 2, 3, 4};
  int16_t reversed[4];
  TavroRtcSpl_CopyReversed(reversed + 3, src, 4);
  EXPECT_EQ((std::vector<int16_t>{4, 3, 2, 1}), std::vector<int16_t>(reversed, reversed + 4));
  int16_t tail[2];
  EXPECT_EQ(2, TavroRtcSpl_CopyTailW16(src, 4, 2, tail));
  EXPECT_EQ(3, tail[0]);
  EXPECT_EQ(4, tail[1]);

  const int16_t b[] = {100, 100, 100, 100, 100};
  EXPECT_EQ(5 * (10000 >> 2), TavroRtcSpl_ScaledDotProduct(b, b, 5, 2));

  std::vector<int16_t> loud(256, -32768);
  int scale = -1;
  const int32_t energy = TavroRtcSpl_ScaledEnergy(loud.data(), 256, &scale);
  // 2^30 per sample (already normalised), 256 samples: 9 bits of headroom.
  EXPECT_EQ(9, scale);
  EXPECT_EQ(256 * (1 << 21), energy);
  std::vector<int16_t> quiet(10, 0);
  EXPECT_EQ(0, TavroRtcSpl_EnergyScaleShift(quiet.data(), 10, 10));
  EXPECT_EQ(0, TavroRtcSpl_ScaledEnergy(quiet.data(), 10, &scale));
  EXPECT_EQ(0, scale);
}

TEST_F(SplTest, HannHalfWindow) {
  int16_t table[256];
  TavroRtcSpl_HannWindow(table, 256);
  for (int i = 0; i < 256; ++i) {
    const int expected =
        static_cast<int>(std::floor(16384 * (0.5 - 0.5 * std::cos(M_PI * (i + 1) / 256)) + 0.5));
    EXPECT_EQ(expected, table[i]) << i;
  }
  EXPECT_EQ(16384, table[255]);
  std::vector<int16_t> twice(512);
  TavroRtcSpl_HannWindow(twice.data(), 512);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(table[i / 2], twice[i]) << i;
  int16_t small[8];
  TavroRtcSpl_HannWindow(small, 8);
  EXPECT_EQ(16384, small[7]);
  for (int i = 1; i < 8; ++i) EXPECT_GE(small[i], small[i - 1]);
}

TEST(AudioUtilTest, FloatConversions) {
  const float unit[] = {1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 0.0f, -0.5f};
  int16_t s16[7];
  TavroRTC::UnitFloatToS16(unit, 7, s16);
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, 16384, 32767, -32768, 0, -16384}),
            std::vector<int16_t>(s16, s16 + 7));

  const int16_t ints[] = {32767, -32768, 0, 16384};
  float f[4];
  TavroRTC::S16ToUnitFloat(ints, 4, f);
  EXPECT_FLOAT_EQ(1.0f, f[0]);
  EXPECT_FLOAT_EQ(-1.0f, f[1]);
  EXPECT_FLOAT_EQ(0.0f, f[2]);
  EXPECT_NEAR(0.5f, f[3], 1e-4);

  const float big[] = {32766.5f, 32766.4f, -32767.5f, -32767.4f, 1.5f, -1.5f};
  int16_t r[6];
  TavroRTC::RoundFloatS16(big, 6, r);
  EXPECT_EQ((std::vector<int16_t>{32767, 32766, -32768, -32767, 2, -2}),
            std::vector<int16_t>(r, r + 6));
}

TEST(AudioUtilTest, ChannelsSplitAndMergeBack) {
  const int16_t interleaved[] = {1, 10, 2, 20, 3, 30};
  int16_t left[3], right[3];
  int16_t* channels[] = {left, right};
  TavroRTC::SplitChannels(interleaved, 3, 2, channels);
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3}), std::vector<int16_t>(left, left + 3));
  EXPECT_EQ((std::vector<int16_t>{10, 20, 30}), std::vector<int16_t>(right, right + 3));
  int16_t merged[6];
  TavroRTC::MergeChannels(channels, 3, 2, merged);
  EXPECT_EQ(std::vector<int16_t>(interleaved, interleaved + 6), std::vector<int16_t>(merged, merged + 6));
}

}  // namespace
