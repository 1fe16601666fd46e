#include "utility/delay_estimator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "utility/delay_estimator_wrapper.h"

namespace {

constexpr int kSpectrumSize = 65;
constexpr int kHistorySize = 140;
constexpr int kLookahead = 15;

class DelayEstimatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    farend_ = TavroRtc_NewFarendEstimator(kSpectrumSize, kHistorySize);
    ASSERT_NE(farend_, nullptr);
    handle_ = TavroRtc_NewDelayEstimator(farend_, kLookahead);
    ASSERT_NE(handle_, nullptr);
    ASSERT_EQ(TavroRtc_ResetFarendEstimator(farend_), 0);
    ASSERT_EQ(TavroRtc_ResetDelayEstimator(handle_), 0);
  }
  void TearDown() override {
    TavroRtc_DeleteDelayEstimator(handle_);
    TavroRtc_DeleteFarendEstimator(farend_);
  }

  void* farend_ = nullptr;
  void* handle_ = nullptr;
};

std::vector<float> NoiseSpectrum(std::mt19937* rng) {
  std::exponential_distribution<float> dist(1.0f);
  std::vector<float> s(kSpectrumSize);
  for (float& v : s) v = 1000.0f * dist(*rng);
  return s;
}

TEST_F(DelayEstimatorTest, FindsANearEndSevenBlocksLatePlusTheLookahead) {
  constexpr int kDelayBlocks = 7;
  std::mt19937 rng(7);
  std::vector<std::vector<float>> far;
  int settled_at = -1;
  for (int block = 0; block < 200; ++block) {
    far.push_back(NoiseSpectrum(&rng));
    ASSERT_EQ(TavroRtc_PushFarSpectrumFloat(farend_, far.back().data(), kSpectrumSize), 0);
    std::vector<float> near(kSpectrumSize, 0.0f);
    if (block >= kDelayBlocks) near = far[block - kDelayBlocks];
    const int delay = TavroRtc_EstimateDelayFloat(handle_, near.data(), kSpectrumSize);
    if (delay == kDelayBlocks + kLookahead && settled_at < 0) settled_at = block;
  }
  EXPECT_GE(settled_at, 0);
  EXPECT_EQ(TavroRtc_last_delay(handle_), kDelayBlocks + kLookahead);
  EXPECT_GT(TavroRtc_last_delay_quality(handle_), 0);
  EXPECT_LE(TavroRtc_last_delay_quality(handle_), 16384);
}

TEST_F(DelayEstimatorTest, NoEstimateBeforeAnyFarSpectrum) {
  std::mt19937 rng(3);
  for (int block = 0; block < 50; ++block) {
    const std::vector<float> near = NoiseSpectrum(&rng);
    EXPECT_EQ(TavroRtc_EstimateDelayFloat(handle_, near.data(), kSpectrumSize), -2);
  }
  EXPECT_EQ(TavroRtc_last_delay(handle_), -2);
}

TEST_F(DelayEstimatorTest, RefusesBadInputWithoutChangingState) {
  std::vector<uint16_t> fix(kSpectrumSize, 100);
  std::vector<float> flt(kSpectrumSize, 1.0f);
  struct Case {
    const char* what;
    int result;
  } cases[] = {
      {"far Q domain 16", TavroRtc_PushFarSpectrumFix(farend_, fix.data(), kSpectrumSize, 16)},
      {"near Q domain 16", TavroRtc_EstimateDelayFix(handle_, fix.data(), kSpectrumSize, 16)},
      {"far size mismatch", TavroRtc_PushFarSpectrumFloat(farend_, flt.data(), kSpectrumSize - 1)},
      {"near null", TavroRtc_EstimateDelayFloat(handle_, nullptr, kSpectrumSize)},
      {"null handle", TavroRtc_EstimateDelayFloat(nullptr, flt.data(), kSpectrumSize)},
      {"lookahead = near history", TavroRtc_set_lookahead(handle_, kLookahead + 1)},
      {"negative lookahead", TavroRtc_set_lookahead(handle_, -1)},
      {"negative offset", TavroRtc_set_offset_allowance(handle_, -1)},
      {"robust validation 2", TavroRtc_enable_robust_validation(handle_, 2)},
      {"history length 1", TavroRtc_set_history_length(handle_, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, -1) << c.what;
  EXPECT_EQ(TavroRtc_lookahead(handle_), kLookahead);
  EXPECT_EQ(TavroRtc_NewFarendEstimator(42, kHistorySize), nullptr);
  EXPECT_EQ(TavroRtc_NewFarendEstimator(kSpectrumSize, 1), nullptr);
  EXPECT_EQ(TavroRtc_NewDelayEstimator(farend_, -1), nullptr);
  EXPECT_EQ(TavroRtc_NewDelayEstimator(nullptr, 0), nullptr);
}

TEST(BinaryDelayEstimatorTest, FarSoftResetShiftsTheHistory) {
  TavroRtc_BinaryDelayEstimatorFarend* far = TavroRtc_NewBinaryFarend(10);
  ASSERT_NE(far, nullptr);
  TavroRtc_InitBinaryDelayEstimatorFarend(far);
  for (uint32_t w = 1; w <= 10; ++w) TavroRtc_AddBinaryFarSpectrum(far, w);  // newest 10 first

  TavroRtc_SoftResetBinaryDelayEstimatorFarend(far, 3);
  const std::vector<uint32_t> after_plus = {0, 0, 0, 10, 9, 8, 7, 6, 5, 4};
  EXPECT_EQ(far->binary_far_history, after_plus);
  EXPECT_EQ(far->far_bit_counts[0], 0);
  EXPECT_EQ(far->far_bit_counts[3], 2);  // 10 = 0b1010

  TavroRtc_SoftResetBinaryDelayEstimatorFarend(far, -3);
  const std::vector<uint32_t> after_minus = {10, 9, 8, 7, 6, 5, 4, 0, 0, 0};
  EXPECT_EQ(far->binary_far_history, after_minus);
  TavroRtc_DeleteBinaryFarend(far);
}

TEST(BinaryDelayEstimatorTest, SoftResetOfTheEstimatorClampsTheLookahead) {
  TavroRtc_BinaryDelayEstimatorFarend* far = TavroRtc_NewBinaryFarend(10);
  TavroRtc_BinaryDelayEstimator* est = TavroRtc_NewBinaryEstimator(far, 4);
  ASSERT_NE(est, nullptr);
  TavroRtc_InitBinaryDelayEstimator(est);
  EXPECT_EQ(TavroRtc_SoftResetBinaryDelayEstimator(est, 3), 3);
  EXPECT_EQ(est->lookahead, 1);
  EXPECT_EQ(TavroRtc_SoftResetBinaryDelayEstimator(est, 5), 1);
  EXPECT_EQ(est->lookahead, 0);
  EXPECT_EQ(TavroRtc_SoftResetBinaryDelayEstimator(est, -10), -4);
  EXPECT_EQ(est->lookahead, 4);
  // Without far activity nothing moves: the candidate is 0 but never valid.
  EXPECT_EQ(TavroRtc_ProcessBinarySpectrum(est, 0xffffu), -2);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(est->mean_bit_counts[i], 20 << 9);
  TavroRtc_DeleteBinaryEstimator(est);
  TavroRtc_DeleteBinaryFarend(far);
}

}  // namespace
