#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/sparse_tap_filter.h"
#include "media_engine/test_signals.h"

namespace {

using tavro::me_test::SingleBinLevel;
using tavro::me_test::Tone;

class FiltersTest : public ::testing::Test {
 protected:
  void SetUp() override { TavroRtcSpl_InitFunctionTable(); }
};

TEST_F(FiltersTest, ArFilterQ12UsesItsStateAndSaturates) {
  // y[i] = x[i] + 0.5 y[i-1] with state y[-1] = 100.
  const int16_t coeffs[] = {4096, -2048};
  const int16_t in[] = {1000, 0, 0};
  int16_t out[4] = {100, 0, 0, 0};
  TavroRtcSpl_FilterARFastQ12(in, out + 1, coeffs, 2, 3);
  EXPECT_EQ(1050, out[1]);
  EXPECT_EQ(525, out[2]);
  EXPECT_EQ(263, out[3]);  // 262.5 rounds up

  const int16_t loud_coeffs[] = {32767, 0};
  const int16_t loud_in[] = {32767};
  int16_t loud_out[2] = {0, 0};
  TavroRtcSpl_FilterARFastQ12(loud_in, loud_out + 1, loud_coeffs, 2, 1);
  EXPECT_EQ((134215679 + 2048) >> 12, loud_out[1]);
}

TEST_F(FiltersTest, ArFilterQ12PreconditionsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int16_t coeffs[] = {4096, 0};
  int16_t in[1] = {0};
  int16_t out[2] = {0, 0};
  EXPECT_DEATH(TavroRtcSpl_FilterARFastQ12(in, out + 1, coeffs, 1, 1), "Check failed");
  EXPECT_DEATH(TavroRtcSpl_FilterARFastQ12(in, out + 1, coeffs, 2, 0), "Check failed");
}

TEST_F(FiltersTest, FirFilterQ12ReadsHistoryBeforeTheInput) {
  const int16_t coeffs[] = {2048, 2048};  // average of two
  const int16_t in[] = {400, 100, 300};   // in[-1] = 400
  int16_t out[2];
  TavroRtcSpl_FirFilterQ12(in + 1, out, coeffs, 2, 2);
  EXPECT_EQ(250, out[0]);
  EXPECT_EQ(200, out[1]);
}

TEST_F(FiltersTest, ArHiLowKeepsLowPartsInTheLowState) {
  const int16_t a[] = {4096, -2048};
  const int16_t x[] = {3, 0};
  int16_t state[3] = {0, 0, 0};
  int16_t state_low[3] = {0, 0, 0};
  int16_t out[2], out_low[2];
  EXPECT_EQ(2, TavroRtcSpl_FilterARHiLow(a, 2, x, 2, state, 3, state_low, 3, out, out_low));
  // 3 then 1.5: 1.5 is 2 with a low part of -2048 (Q12).
  EXPECT_EQ(3, out[0]);
  EXPECT_EQ(0, out_low[0]);
  EXPECT_EQ(2, out[1]);
  EXPECT_EQ(-2048, out_low[1]);
  // x_length < state_length: both states shift and take the new samples.
  EXPECT_EQ((std::vector<int16_t>{0, 3, 2}), std::vector<int16_t>(state, state + 3));
  EXPECT_EQ((std::vector<int16_t>{0, 0, -2048}), std::vector<int16_t>(state_low, state_low + 3));

  // The next block continues from the state: y = 0.5 * 1.5 = 0.75.
  const int16_t zero[] = {0};
  TavroRtcSpl_FilterARHiLow(a, 2, zero, 1, state, 3, state_low, 3, out, out_low);
  EXPECT_EQ(1, out[0]);
  EXPECT_EQ(3072 - 4096, out_low[0]);
}

TEST_F(FiltersTest, DecimateQ12NeedsTheWholeSpan) {
  const int16_t coeffs[] = {4096};
  std::vector<int16_t> in = {0, 10, 20, 30, 40, 50, 60};
  int16_t out[3];
  // delay 1, factor 2, 3 outputs: end = 1 + 2 * 2 + 1 = 6.
  EXPECT_EQ(-1, TavroRtcSpl_DecimateQ12(in.data(), 5, out, 3, coeffs, 1, 2, 1));
  EXPECT_EQ(-1, TavroRtcSpl_DecimateQ12(in.data(), 7, out, 0, coeffs, 1, 2, 1));
  EXPECT_EQ(-1, TavroRtcSpl_DecimateQ12(in.data(), 7, out, 3, coeffs, 0, 2, 1));
  ASSERT_EQ(0, TavroRtcSpl_DecimateQ12(in.data(), 6, out, 3, coeffs, 1, 2, 1));
  EXPECT_EQ((std::vector<int16_t>{10, 30, 50}), std::vector<int16_t>(out, out + 3));
  const int16_t gain[] = {32767};
  const int16_t loud[] = {30000, -30000};
  ASSERT_EQ(0, TavroRtcSpl_DecimateQ12(loud, 2, out, 2, gain, 1, 1, 0));
  EXPECT_EQ(32767, out[0]);
  EXPECT_EQ(-32768, out[1]);
}

TEST_F(FiltersTest, CorrelationsShiftEachProduct) {
  const int16_t s1[] = {1, 3};
  const int16_t s2[] = {1, 3, 5, 7};
  int32_t cc[3];
  TavroRtcSpl_CrossCorrelate(cc, s1, s2, 2, 3, 1, 1);
  // (1*1 >> 1) + (3*3 >> 1) = 0 + 4; (3 >> 1) + (15 >> 1) = 1 + 7; 2 + 10.
  EXPECT_EQ(4, cc[0]);
  EXPECT_EQ(8, cc[1]);
  EXPECT_EQ(12, cc[2]);

  const int16_t zeros[8] = {0};
  int32_t r[3] = {9, 9, 9};
  int scale = -1;
  EXPECT_EQ(3, TavroRtcSpl_AutoCorrelate(zeros, 8, 2, r, &scale));
  EXPECT_EQ(0, scale);
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0}), std::vector<int32_t>(r, r + 3));
  EXPECT_EQ(-1, TavroRtcSpl_AutoCorrelate(zeros, 2, 3, r, &scale));

  std::vector<int16_t> loud(64, 32767);
  ASSERT_EQ(2, TavroRtcSpl_AutoCorrelate(loud.data(), 64, 1, r, &scale));
  // 32767^2 normalises by 1; 64 needs 7 bits: scale 6.
  EXPECT_EQ(6, scale);
  EXPECT_EQ(64 * ((32767 * 32767) >> 6), r[0]);
  EXPECT_EQ(63 * ((32767 * 32767) >> 6), r[1]);
}

TEST_F(FiltersTest, LevinsonRecoversAnAr2ModelWithinOneQ12Step) {
  // x[n] = 1.2 x[n-1] - 0.5 x[n-2] + e: A = {1, -1.2, 0.5}.
  const double a1 = 1.2, a2 = -0.5;
  const double rho1 = a1 / (1 - a2);
  const double rho2 = a1 * rho1 + a2;
  const int32_t R[] = {1 << 28, static_cast<int32_t>(rho1 * (1 << 28)),
                       static_cast<int32_t>(rho2 * (1 << 28))};
  int16_t A[3], K[2];
  ASSERT_EQ(1, TavroRtcSpl_LevinsonRecursion(R, A, K, 2));
  EXPECT_EQ(4096, A[0]);
  EXPECT_NEAR(-1.2 * 4096, A[1], 1);
  EXPECT_NEAR(0.5 * 4096, A[2], 1);
  // K1 = -rho1 in Q15.
  EXPECT_NEAR(-rho1 * 32768, K[0], 2);

  // R[1] = R[0] is unstable whatever R[2] is, at order 1 too.
  for (int32_t r2 : {0, 1 << 27, -(1 << 27), 1 << 28}) {
    const int32_t unit_circle[] = {1 << 28, 1 << 28, r2};
    EXPECT_EQ(0, TavroRtcSpl_LevinsonRecursion(unit_circle, A, K, 2)) << r2;
    EXPECT_EQ(0, TavroRtcSpl_LevinsonRecursion(unit_circle, A, K, 1)) << r2;
  }

  EXPECT_EQ(1, TavroRtcSpl_LevinsonRecursion(R, A, K, 0));
  EXPECT_EQ(4096, A[0]);
}

// Band split into 16 kHz halves of 32 kHz audio, then merge.
struct QmfRun {
  std::vector<int16_t> low, high, merged;
};

QmfRun RunQmf(double frequency_hz) {
  const int blocks = 20;
  const std::vector<int16_t> in =
      tavro::me_test::ToS16(Tone(frequency_hz, 32000, 320 * blocks, 0.5));
  int32_t split_odd[6] = {0}, split_even[6] = {0}, merge_even[6] = {0}, merge_odd[6] = {0};
  QmfRun run;
  run.low.resize(160 * blocks);
  run.high.resize(160 * blocks);
  run.merged.resize(320 * blocks);
  for (int b = 0; b < blocks; ++b) {
    TavroRtcSpl_SplitBands(&in[320 * b], &run.low[160 * b], &run.high[160 * b], split_odd,
                           split_even);
    TavroRtcSpl_MergeBands(&run.low[160 * b], &run.high[160 * b], &run.merged[320 * b], merge_even,
                           merge_odd);
  }
  return run;
}

double Energy(const std::vector<int16_t>& v, size_t from) {
  double e = 0;
  for (size_t i = from; i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
  return e;
}

TEST_F(FiltersTest, SplitBandsSeparatesLowAndHighTonesAndMergeRestoresThem) {
  struct Row {
    double frequency;
    bool low_band;
  };
  for (const Row& row : {Row{1000, true}, Row{12000, false}}) {
    const QmfRun run = RunQmf(row.frequency);
    const double low = Energy(run.low, 320);
    const double high = Energy(run.high, 320);
    const double share = (row.low_band ? low : high) / (low + high);
    EXPECT_GT(share, 0.99) << row.frequency;
    const std::vector<double> merged = tavro::me_test::FromS16(run.merged);
    const double level = SingleBinLevel(merged, row.frequency, 32000, 1280, 4096);
    EXPECT_NEAR(0.0, tavro::me_test::ToDb(level / 0.5), 0.1) << row.frequency;
  }
}

TEST_F(FiltersTest, SplitAndMergeOfAConstantRestoreItAfterTheDelay) {
  std::vector<int16_t> in(320, 5000);
  int32_t s1[6] = {0}, s2[6] = {0}, m1[6] = {0}, m2[6] = {0};
  int16_t low[160], high[160], out[320];
  for (int b = 0; b < 4; ++b) {
    TavroRtcSpl_SplitBands(in.data(), low, high, s1, s2);
    TavroRtcSpl_MergeBands(low, high, out, m1, m2);
  }
  for (int i = 0; i < 320; ++i) EXPECT_NEAR(5000, out[i], 3) << i;
}

TEST(SparseTapFilterTest, TapsSpreadBySparsityAndOffsetAcrossBlocks) {
  const float coeffs[] = {1.f, 10.f, 100.f};
  TavroRTC::SparseTapFilter filter(coeffs, 3, 2, 1);
  // Impulse at sample 0: echoes at 1, 3, 5.
  std::vector<float> in(4, 0.f), out(4), later(4);
  in[0] = 1.f;
  filter.Filter(in.data(), 4, out.data());
  EXPECT_EQ((std::vector<float>{0, 1, 0, 10}), out);
  const std::vector<float> zeros(4, 0.f);
  filter.Filter(zeros.data(), 4, later.data());
  EXPECT_EQ((std::vector<float>{0, 100, 0, 0}), later);

  // Blocks shorter than the state give the same output.
  TavroRTC::SparseTapFilter whole(coeffs, 3, 2, 1), pieces(coeffs, 3, 2, 1);
  const std::vector<double> noise = tavro::me_test::SeededNoise(5, 12, 1.0);
  const std::vector<float> x(noise.begin(), noise.end());
  std::vector<float> y1(12), y2(12);
  whole.Filter(x.data(), 12, y1.data());
  for (size_t i = 0; i < 12; i += 3) pieces.Filter(x.data() + i, 3, y2.data() + i);
  for (size_t i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(y1[i], y2[i]) << i;
}

TEST(SparseTapFilterDeathTest, NeedsTapsAndSparsity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const float coeffs[] = {1.f};
  EXPECT_DEATH(TavroRTC::SparseTapFilter(coeffs, 0, 1, 0), "num_nonzero_coeffs >= 1u");
  EXPECT_DEATH(TavroRTC::SparseTapFilter(coeffs, 1, 0, 0), "sparsity >= 1u");
}

}  // namespace
