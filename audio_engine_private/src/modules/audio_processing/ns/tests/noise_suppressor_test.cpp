#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ns/noise_suppression_x.h"
#include "ns/tests/noise_scene.h"

namespace {

using ns_test::kPi;
using ns_test::Levels;
using ns_test::Measure;
using ns_test::NoiseWithBursts;

struct Instance {
  TavroRtcNsxInstance* h = nullptr;
  explicit Instance(int rate) {
    EXPECT_EQ(0, TavroRtcNsx_CreateInstance(&h));
    EXPECT_EQ(0, TavroRtcNsx_InitInstance(h, rate));
  }
  ~Instance() { TavroRtcNsx_FreeInstance(h); }
};

// Runs a 16 kHz signal through one mode; returns the output.
std::vector<int16_t> Suppress(const std::vector<int16_t>& in, int mode, float music = -1.f) {
  Instance ns(16000);
  TavroRtcNsx_SetAggressiveness(ns.h, mode);
  std::vector<int16_t> out(in.size());
  for (size_t f = 0; f + 160 <= in.size(); f += 160) {
    EXPECT_EQ(0, TavroRtcNsx_ProcessBands(ns.h, &in[f], nullptr, nullptr, &out[f], nullptr, music,
                                          nullptr, 1, 3));
  }
  return out;
}

TEST(NoiseSuppressorTest, ModesOnNoiseWithToneBursts) {
  const auto in = NoiseWithBursts(16000, 6, true);
  const Levels m2 = Measure(in, Suppress(in, 2));
  EXPECT_LE(m2.noise_db, -10.0);
  EXPECT_NEAR(m2.tone_db, 0.0, 3.0);
  EXPECT_GE(m2.tone_db - m2.noise_db, 7.0);

  const Levels m0 = Measure(in, Suppress(in, 0));
  EXPECT_GE(m0.noise_db, -1.94);
  const Levels m3 = Measure(in, Suppress(in, 3));
  EXPECT_LE(m3.noise_db, m2.noise_db + 0.1);
}

}  // namespace

namespace {

TEST(NoiseSuppressorTest, AutomaticModeFollowsMusicRoutingAndPass) {
  struct Case {
    float music;
    int routing, full_pass;
    int16_t floor;
    int soft;
  } cases[] = {
      {-1.f, 3, 1, 1024, 0},  // no music information: mode 2
      {0.5f, 3, 1, 1024, 0},  {0.9f, 2, 1, 13108, 0},
      {0.9f, 3, 1, 13108, 1},  // soft gains on the full pass
      {0.9f, 3, 0, 5734, 0},   // mode 1 for an upper-band pass
  };
  const auto in = NoiseWithBursts(16000, 1, false);
  for (const Case& c : cases) {
    Instance ns(16000);
    std::vector<int16_t> out(160);
    for (int f = 0; f < 60; ++f) {
      ASSERT_EQ(0, TavroRtcNsx_ProcessBands(ns.h, &in[f * 160], nullptr, nullptr, out.data(),
                                            nullptr, c.music, nullptr, c.full_pass, c.routing));
      EXPECT_EQ(c.floor, TavroRtcNsx_LastGainFloor(ns.h)) << c.music << " " << c.routing;
      EXPECT_EQ(c.soft, TavroRtcNsx_LastSoftGains(ns.h));
      // The start-up blend may go lower in the first 50 frames.
      if (c.soft && f >= 50) {
        const uint16_t* g = TavroRtcNsx_LastGains(ns.h);
        for (int k = 0; k < TavroRtcNsx_BinCount(); ++k) ASSERT_GE(g[k], 8192) << k;
      }
    }
  }
  // A stored mode wins over the automatic policy.
  Instance ns(16000);
  TavroRtcNsx_SetAggressiveness(ns.h, 3);
  std::vector<int16_t> out(160);
  ASSERT_EQ(0, TavroRtcNsx_ProcessBands(ns.h, in.data(), nullptr, nullptr, out.data(), nullptr,
                                        0.95f, nullptr, 1, 3));
  EXPECT_EQ(800, TavroRtcNsx_LastGainFloor(ns.h));
}

TEST(NoiseSuppressorTest, RefusedCallsWriteNothing) {
  TavroRtcNsxInstance* h = nullptr;
  ASSERT_EQ(0, TavroRtcNsx_CreateInstance(&h));
  int q = 0;
  EXPECT_EQ(nullptr, TavroRtcNsx_NoiseEstimate(h, &q));
  EXPECT_EQ(11, q);
  q = 0;
  EXPECT_EQ(nullptr, TavroRtcNsx_NoiseEstimate(nullptr, &q));
  EXPECT_EQ(11, q);
  std::vector<int16_t> in(160, 100), out(160, 7), high_out(160, 7);
  EXPECT_EQ(-1, TavroRtcNsx_ProcessBands(h, in.data(), in.data(), nullptr, out.data(),
                                         high_out.data(), -1.f, nullptr, 1, 3));
  for (int rate : {0, 11025, 44100, 96000}) EXPECT_EQ(-1, TavroRtcNsx_InitInstance(h, rate));
  EXPECT_EQ(-1, TavroRtcNsx_InitInstance(nullptr, 16000));
  ASSERT_EQ(0, TavroRtcNsx_InitInstance(h, 32000));
  EXPECT_EQ(-1, TavroRtcNsx_ProcessBands(h, in.data(), nullptr, nullptr, out.data(),
                                         high_out.data(), -1.f, nullptr, 1, 3));
  EXPECT_EQ(std::vector<int16_t>(160, 7), out);
  EXPECT_EQ(std::vector<int16_t>(160, 7), high_out);
  EXPECT_EQ(31.f, TavroRtcNsx_SpeechToNoiseLevel(nullptr));
  EXPECT_EQ(1.f, TavroRtcNsx_ResidualNoiseLevel(nullptr));
  EXPECT_EQ(129, TavroRtcNsx_BinCount());
  EXPECT_EQ(0, TavroRtcNsx_FreeInstance(h));
  EXPECT_EQ(0, TavroRtcNsx_FreeInstance(nullptr));
}

TEST(NoiseSuppressorTest, SilentBlockKeepsTheNoiseEstimate) {
  Instance ns(16000);
  const auto in = NoiseWithBursts(16000, 1, false);
  std::vector<int16_t> out(160), zeros(160, 0);
  for (int f = 0; f < 80; ++f)
    TavroRtcNsx_ProcessBands(ns.h, &in[f * 160], nullptr, nullptr, out.data(), nullptr, -1.f,
                             nullptr, 1, 3);
  // The first zero frame still has old samples in its block.
  TavroRtcNsx_ProcessBands(ns.h, zeros.data(), nullptr, nullptr, out.data(), nullptr, -1.f,
                           nullptr, 1, 3);
  int q_before = 0;
  const uint32_t* est = TavroRtcNsx_NoiseEstimate(ns.h, &q_before);
  ASSERT_NE(nullptr, est);
  const std::vector<uint32_t> before(est, est + 129);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(0, TavroRtcNsx_ProcessBands(ns.h, zeros.data(), nullptr, nullptr, out.data(),
                                          nullptr, -1.f, nullptr, 1, 3));
    int q = 0;
    est = TavroRtcNsx_NoiseEstimate(ns.h, &q);
    EXPECT_EQ(q_before, q);
    EXPECT_EQ(before, std::vector<uint32_t>(est, est + 129));
  }
  EXPECT_EQ(zeros, out);  // the overlap has drained
}

TEST(NoiseSuppressorTest, UpperBandTakesOneBoundedGainAfterTheAnalysisDelay) {
  for (int mode : {0, 2, 3}) {
    Instance ns(32000);
    TavroRtcNsx_SetAggressiveness(ns.h, mode);
    const auto low = NoiseWithBursts(16000, 2, true);
    std::vector<int16_t> high(low.size());
    for (size_t i = 0; i < high.size(); ++i)
      high[i] = static_cast<int16_t>(3000 * std::sin(2 * kPi * 3000.0 * i / 16000) + (i % 7));
    std::vector<int16_t> lo(160), hi(160);
    for (size_t f = 0; f + 160 <= low.size(); f += 160) {
      ASSERT_EQ(0, TavroRtcNsx_ProcessBands(ns.h, &low[f], &high[f], nullptr, lo.data(), hi.data(),
                                            -1.f, nullptr, 1, 3));
      const int16_t g = TavroRtcNsx_LastUpperBandGain(ns.h);
      ASSERT_LE(g, 16384);
      ASSERT_GE(g, TavroRtcNsx_LastGainFloor(ns.h));
      for (int i = 0; i < 160; ++i) {
        const long src = static_cast<long>(f) + i - 96;
        const int16_t expected = src < 0 ? 0 : static_cast<int16_t>((high[src] * g) >> 14);
        ASSERT_EQ(expected, hi[i]) << f << " " << i;
      }
    }
  }
}

}  // namespace
