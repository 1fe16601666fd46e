#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "modules/audio_coding/codecs/zela/highband_tables.h"

namespace TavroRTC {
namespace {

using Vector = std::array<int32_t, kZelaHighbandOrder>;

Vector Row(int i) {
  Vector v;
  std::copy(highband_lsp_cdbk1_fix[i], highband_lsp_cdbk1_fix[i] + kZelaHighbandOrder, v.begin());
  return v;
}

Vector Unquant(int index) {
  Vector v{};
  EXPECT_EQ(0, lsp_unquant_highband_fix(v.data(), index, kZelaHighbandOrder)) << index;
  return v;
}

// Stage 2's smallest correction: all its entries are below the search's
// resolution (differences under 256 weigh nothing).
constexpr int kFinest = 14;

TEST(ZelaHighbandLsp, StageOneVectorsRiseWithinTheirBoundsAndAreTellable) {
  const struct {
    int row;
    Vector v;
  } shared[] = {
      {0, {5773, 8765, 14301, 20042, 24103, 26271, 28519, 30521}},
      {1, {5693, 8328, 12939, 17349, 23791, 26376, 28634, 30611}},
      {254, {4090, 6757, 9970, 12904, 15994, 19103, 22821, 26696}},
      {255, {3637, 7277, 10913, 14556, 18203, 21845, 25487, 29124}},
  };
  for (const auto& s : shared) EXPECT_EQ(s.v, Row(s.row)) << "row " << s.row;

  for (int i = 0; i < kZelaHighbandStage1Size; ++i) {
    const Vector v = Row(i);
    EXPECT_GE(v.front(), 2874) << "row " << i;
    EXPECT_LE(v.back(), 31175) << "row " << i;
    for (int j = 1; j < kZelaHighbandOrder; ++j) EXPECT_GE(v[j] - v[j - 1], 1386) << "row " << i << " entry " << j;
    // Two rows closer than the resolution in every entry would leave the
    // later one unreachable.
    for (int k = 0; k < i; ++k) {
      const Vector w = Row(k);
      bool apart = false;
      for (int j = 0; j < kZelaHighbandOrder; ++j) apart = apart || std::abs(v[j] - w[j]) >= 256;
      EXPECT_TRUE(apart) << "rows " << k << " and " << i;
    }
  }
}

TEST(ZelaHighbandLsp, QuantisedVectorsComeBackFromTheirIndex) {
  // Each stage-1 vector, and each vector moved from it by less than half the
  // resolution, is coded as that row with the finest correction.
  const Vector nudges[] = {{}, {127, -127, 127, -127, 127, -127, 127, -127}, {-100, -50, 0, 50, 100, 60, -60, 20}};
  for (int i = 0; i < kZelaHighbandStage1Size; ++i) {
    for (const Vector& nudge : nudges) {
      Vector v = Row(i);
      for (int j = 0; j < kZelaHighbandOrder; ++j) v[j] += nudge[j];
      const int index = lsp_quant_highband_fix(v.data(), kZelaHighbandOrder);
      ASSERT_EQ(i + 256 * kFinest, index) << "row " << i << " nudged by " << nudge[0];
      for (int j = 0; j < kZelaHighbandOrder; ++j) EXPECT_EQ(Row(i)[j] + highband_lsp_cdbk2_fix[kFinest][j], v[j]);
      EXPECT_EQ(v, Unquant(index));
    }
  }
  // Any codebook vector: the index the encoder sends rebuilds exactly the
  // vector it kept.
  for (int index = 0; index < kZelaHighbandLspIndexCount; ++index) {
    Vector v = Unquant(index);
    const int coded = lsp_quant_highband_fix(v.data(), kZelaHighbandOrder);
    ASSERT_GE(coded, 0);
    ASSERT_LT(coded, kZelaHighbandLspIndexCount);
    EXPECT_EQ(v, Unquant(coded)) << index;
  }
}

TEST(ZelaHighbandLsp, BadArgumentsLeaveTheVectorAlone) {
  const Vector original = Row(7);
  for (int order : {0, 7, 9, 16, -8}) {
    Vector v = original;
    EXPECT_EQ(-1, lsp_quant_highband_fix(v.data(), order)) << order;
    EXPECT_EQ(-1, lsp_unquant_highband_fix(v.data(), 5, order)) << order;
    EXPECT_EQ(original, v) << order;
  }
  for (int index : {-1, kZelaHighbandLspIndexCount, 1 << 20, INT32_MIN}) {
    Vector v = original;
    EXPECT_EQ(-1, lsp_unquant_highband_fix(v.data(), index, kZelaHighbandOrder)) << index;
    EXPECT_EQ(original, v) << index;
  }
  EXPECT_EQ(-1, lsp_quant_highband_fix(nullptr, kZelaHighbandOrder));
  EXPECT_EQ(-1, lsp_unquant_highband_fix(nullptr, 0, kZelaHighbandOrder));
  // The highest index is the last row with the last correction.
  const Vector last = Unquant(kZelaHighbandLspIndexCount - 1);
  for (int j = 0; j < kZelaHighbandOrder; ++j) {
    EXPECT_EQ(highband_lsp_cdbk1_fix[255][j] + highband_lsp_cdbk2_fix[15][j], last[j]);
  }
}

}  // namespace
}  // namespace TavroRTC
