#include "modules/audio_coding/codecs/zela/hb_lpc.h"

#include <gtest/gtest.h>

#include <random>

namespace TavroRTC {
namespace {

constexpr int kLength = 80;
const int16_t kA[8] = {6000, -3000, 1500, -800, 400, -200, 100, -50};

TEST(ZelaHbLpc, SynthesisOfZeroExcitationFromZeroHistoryStaysZero) {
  const int16_t zero[kLength] = {};
  int16_t history[kZelaHbSynthesisHistory + kLength] = {};
  int16_t out[kLength];
  const int16_t big[8] = {32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768};
  for (const int16_t* A : {kA, big}) {
    ZELA_LPC_synthesizer_FIX(out, zero, history, A, 8, kLength);
    for (int16_t v : out) ASSERT_EQ(0, v);
  }
}

TEST(ZelaHbLpc, SynthesisOfOrderZeroReturnsTheExcitation) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  int16_t exc[kLength], out[kLength];
  for (int16_t& v : exc) v = static_cast<int16_t>(sample(rng));
  int16_t history[kZelaHbSynthesisHistory + kLength];
  for (int16_t& v : history) v = 1234;
  ZELA_LPC_synthesizer_FIX(out, exc, history, kA, 0, kLength);
  for (int i = 0; i < kLength; ++i) {
    ASSERT_EQ(exc[i], out[i]);
    ASSERT_EQ(exc[i], history[kZelaHbSynthesisHistory + i]);
  }
}

TEST(ZelaHbLpc, SynthesisUsesTheHistoryAndWrapsAbove32767) {
  int16_t history[kZelaHbSynthesisHistory + 2] = {};
  history[15] = 30000;  // newest past output
  const int16_t exc[2] = {20000, 0};
  const int16_t one[1] = {4096};  // y[n] = e[n] + y[n-1]
  int16_t out[2];
  ZELA_LPC_synthesizer_FIX(out, exc, history, one, 1, 2);
  EXPECT_EQ(static_cast<int16_t>(50000 - 65536), out[0]);
  EXPECT_EQ(out[0], out[1]);  // the wrapped value feeds back as it is
  EXPECT_EQ(out[1], history[17]);
}

TEST(ZelaHbLpc, AnalysisZeroesTheFirstEightSamplesAndWraps) {
  int16_t in[kLength], out[kLength];
  for (int n = 0; n < kLength; ++n) in[n] = static_cast<int16_t>(n % 2 ? -30000 : 30000);
  const int16_t minus_one[8] = {-4096, 0, 0, 0, 0, 0, 0, 0};  // out = in[n] + in[n-1]
  std::fill(out, out + kLength, int16_t{7});
  HB_LPC_analysis_filter_FIX(out, minus_one, in, kLength, 8);
  for (int n = 0; n < 8; ++n) EXPECT_EQ(0, out[n]) << n;
  for (int n = 8; n < kLength; ++n) ASSERT_EQ(0, out[n]) << n;

  const int16_t plus_one[8] = {4096, 0, 0, 0, 0, 0, 0, 0};  // out = in[n] - in[n-1]
  HB_LPC_analysis_filter_FIX(out, plus_one, in, kLength, 8);
  EXPECT_EQ(static_cast<int16_t>(-60000 + 65536), out[9]);  // -60000 wraps
  EXPECT_EQ(static_cast<int16_t>(60000 - 65536), out[8]);
}

TEST(ZelaHbLpc, AnalysisThenSynthesisRestoresTheSignal) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(-2000, 2000);
  int16_t in[kLength], residual[kLength], back[kLength];
  for (int16_t& v : in) v = static_cast<int16_t>(sample(rng));
  HB_LPC_analysis_filter_FIX(residual, kA, in, kLength, 8);
  // Synthesis inverts analysis from the same history; the truncation of each
  // residual sample (under 1) comes back through the all-pole gain.
  int16_t history[kZelaHbSynthesisHistory + kLength] = {};
  for (int k = 0; k < 8; ++k) history[kZelaHbSynthesisHistory - 1 - k] = in[7 - k];
  ZELA_LPC_synthesizer_FIX(back + 8, residual + 8, history, kA, 8, kLength - 8);
  for (int n = 8; n < kLength; ++n) ASSERT_NEAR(in[n], back[n], 32) << n;
}

TEST(ZelaHbLpc, ShortOrLowOrderInputNeverReadsBeforeTheStart) {
  int16_t in[4] = {100, 200, 300, 400}, out[4] = {9, 9, 9, 9};
  HB_LPC_analysis_filter_FIX(out, kA, in, 4, 8);  // order >= length: zeros only
  for (int16_t v : out) EXPECT_EQ(0, v);
  int16_t longer[12] = {}, out12[12];
  HB_LPC_analysis_filter_FIX(out12, kA, longer, 12, 2);  // 8 taps still need 8 samples
  for (int n = 0; n < 8; ++n) EXPECT_EQ(0, out12[n]);
}

}  // namespace
}  // namespace TavroRTC
