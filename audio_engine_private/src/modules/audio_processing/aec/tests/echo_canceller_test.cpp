#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "aec/aec_core.h"
#include "aec/aec_resampler.h"
#include "aec/echo_cancellation.h"
#include "common_audio/signal_processing/include/ring_buffer.h"
#include "tests/echo_scene.h"

namespace TavroRTC {
namespace {

struct AecDeleter {
  void operator()(TavroRtcAecInstance* p) const { TavroRtcAec_FreeInstance(p); }
};
using AecPtr = std::unique_ptr<TavroRtcAecInstance, AecDeleter>;

AecPtr MakeAec(int rate) {
  TavroRtcAecInstance* raw = nullptr;
  EXPECT_EQ(TavroRtcAec_CreateInstance(&raw), 0);
  AecPtr aec(raw);
  EXPECT_EQ(TavroRtcAec_InitInstance(raw, rate, 48000), 0);
  return aec;
}

int Process(TavroRtcAecInstance* aec, const int16_t* near, int16_t* out, int n, int delay_ms,
            int drift = 48) {
  return TavroRtcAec_ProcessNearend(aec, near, nullptr, nullptr, out, nullptr, nullptr,
                                    static_cast<int16_t>(n), static_cast<int16_t>(delay_ms), drift,
                                    1, false, false, false, 0, 0);
}

std::vector<int16_t> Noise(int n, int seed, double amplitude) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> dist(0.0, amplitude);
  std::vector<int16_t> v(n);
  for (int16_t& s : v) s = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, dist(rng))));
  return v;
}

// Skew compensation.
TEST(AecResamplerTest, LinearResamplingAndTheOneOffSkewEstimate) {
  TavroRtcAecResampler* r = nullptr;
  ASSERT_EQ(TavroRtcAec_CreateSkewResampler(&r), 0);
  TavroRtcAec_InitSkewResampler(r, 48000);

  std::vector<int16_t> in(160);
  for (int i = 0; i < 160; ++i) in[i] = static_cast<int16_t>(100 + i);
  std::vector<int16_t> out(400);
  int n = 0;
  TavroRtcAec_ResampleLinear(r, in.data(), 160, 0.0f, out.data(), &n);
  ASSERT_EQ(n, 160);
  EXPECT_EQ(out[0], 0);  // one sample of history, silent at start
  for (int i = 1; i < 160; ++i) ASSERT_EQ(out[i], in[i - 1]) << i;

  TavroRtcAec_InitSkewResampler(r, 48000);
  TavroRtcAec_ResampleLinear(r, in.data(), 160, 0.5f, out.data(), &n);
  EXPECT_EQ(n, 107);
  EXPECT_FLOAT_EQ(TavroRtcAec_ResamplerPosition(r), 0.5f);

  TavroRtcAec_InitSkewResampler(r, 48000);
  std::vector<int16_t> up(160, 32767);
  TavroRtcAec_ResampleLinear(r, up.data(), 160, 0.0f, out.data(), &n);
  TavroRtcAec_ResampleLinear(r, up.data(), 160, 1.0f, out.data(), &n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 32767);

  TavroRtcAec_InitSkewResampler(r, 48000);
  float estimate = -1.0f;
  for (int i = 0; i < 400; ++i) ASSERT_EQ(TavroRtcAec_EstimateSkew(r, 16, &estimate), 0);
  EXPECT_FLOAT_EQ(estimate, -1.0f);  // still gathering
  EXPECT_EQ(TavroRtcAec_EstimateSkew(r, 16, &estimate), 0);
  EXPECT_NEAR(estimate, 16.0f, 1e-3);
  estimate = 0;
  EXPECT_EQ(TavroRtcAec_EstimateSkew(r, 999, &estimate), 0);
  EXPECT_NEAR(estimate, 16.0f, 1e-3);

  // Nothing within 4 % of the device rate: the estimate fails once, then 0.
  TavroRtcAec_InitSkewResampler(r, 48000);
  for (int i = 0; i < 400; ++i) TavroRtcAec_EstimateSkew(r, 5000, &estimate);
  EXPECT_EQ(TavroRtcAec_EstimateSkew(r, 5000, &estimate), -1);
  EXPECT_EQ(TavroRtcAec_EstimateSkew(r, 5000, &estimate), 0);
  EXPECT_EQ(estimate, 0.0f);
  TavroRtcAec_FreeSkewResampler(r);
}

TEST(AecInterfaceTest, InitRefusesBadRatesAndKeepsAnInitialisedInstance) {
  TavroRtcAecInstance* raw = nullptr;
  ASSERT_EQ(TavroRtcAec_CreateInstance(&raw), 0);
  AecPtr aec(raw);
  int state = 0;
  EXPECT_EQ(TavroRtcAec_GetEchoState(raw, &state), -1);
  EXPECT_EQ(TavroRtcAec_GetLastError(raw), kAecUninitializedError);
  EXPECT_EQ(TavroRtcAec_InitInstance(raw, 44100, 48000), kAecBadParameterError);
  EXPECT_EQ(TavroRtcAec_GetLastError(raw), kAecBadParameterError);
  EXPECT_EQ(TavroRtcAec_GetEchoState(raw, &state), -1);  // still uninitialised
  EXPECT_EQ(TavroRtcAec_InitInstance(raw, 16000, 96001), kAecBadParameterError);
  ASSERT_EQ(TavroRtcAec_InitInstance(raw, 16000, 48000), 0);
  EXPECT_EQ(TavroRtcAec_InitInstance(raw, 44100, 48000), kAecBadParameterError);
  EXPECT_EQ(TavroRtcAec_GetEchoState(raw, &state), 0);  // previous state kept

  std::vector<int16_t> frame(160, 0);
  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  } cases[] = {
      {"far null", [&] { return TavroRtcAec_PushFarend(raw, nullptr, 160); },
       kAecNullPointerError},
      {"far 100 samples", [&] { return TavroRtcAec_PushFarend(raw, frame.data(), 100); },
       kAecBadParameterError},
      {"near 100 samples", [&] { return Process(raw, frame.data(), frame.data(), 100, 0); },
       kAecBadParameterError},
      {"state out null", [&] { return TavroRtcAec_GetEchoState(raw, nullptr); },
       kAecNullPointerError},
      {"skew mode 2", [&] { return TavroRtcAec_SetSettings(raw, {1, 0, 1, 2, 0, 0}); },
       kAecBadParameterError},
      {"nlp mode -1", [&] { return TavroRtcAec_SetSettings(raw, {1, 0, -1, 0, 0, 0}); },
       kAecBadParameterError},
      {"delay logging 2", [&] { return TavroRtcAec_SetSettings(raw, {1, 0, 1, 0, 0, 2}); },
       kAecBadParameterError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(TavroRtcAec_GetLastError(raw), c.error) << c.what;
  }
  // 32 kHz needs the high band.
  AecPtr wide = MakeAec(32000);
  EXPECT_EQ(Process(wide.get(), frame.data(), frame.data(), 160, 0), -1);
  EXPECT_EQ(TavroRtcAec_GetLastError(wide.get()), kAecNullPointerError);
}

TEST(AecInterfaceTest, ReportedDelayIsClampedWithAWarning) {
  struct Case {
    int given;
    int same_as;
  } cases[] = {{-5, 0}, {600, 500}};
  for (const Case& c : cases) {
    AecPtr a = MakeAec(16000);
    AecPtr b = MakeAec(16000);
    const std::vector<int16_t> far = Noise(160 * 60, 1, 2000);
    const std::vector<int16_t> near = Noise(160 * 60, 2, 2000);
    std::vector<int16_t> out_a(160), out_b(160);
    for (int f = 0; f < 60; ++f) {
      TavroRtcAec_PushFarend(a.get(), &far[f * 160], 160);
      TavroRtcAec_PushFarend(b.get(), &far[f * 160], 160);
      EXPECT_EQ(Process(a.get(), &near[f * 160], out_a.data(), 160, c.given), -1);
      EXPECT_EQ(TavroRtcAec_GetLastError(a.get()), kAecBadParameterWarning);
      EXPECT_EQ(Process(b.get(), &near[f * 160], out_b.data(), 160, c.same_as), 0);
      ASSERT_EQ(out_a, out_b) << c.given << " frame " << f;
      ASSERT_EQ(TavroRtcAec_GetKnownDelay(a.get()), TavroRtcAec_GetKnownDelay(b.get()));
    }
  }
}

TEST(AecInterfaceTest, SkewCompensationStartsAfter425Calls) {
  AecPtr aec = MakeAec(16000);
  ASSERT_EQ(TavroRtcAec_SetSettings(aec.get(), {1, 0, 1, 1, 0, 0}), 0);
  TavroRtcAecCore* core = TavroRtcAec_GetCore(aec.get());
  const std::vector<int16_t> far = Noise(160, 12, 1000);
  std::vector<int16_t> out(160);
  for (int call = 1; call <= 440; ++call) {
    const int before = TavroRtcAec_system_delay(core);
    ASSERT_EQ(TavroRtcAec_PushFarend(aec.get(), far.data(), 160), 0);
    const int pushed = TavroRtcAec_system_delay(core) - before;
    // The estimate needs 25 counting calls and 400 gathered drifts; then a
    // drift of 48 device samples per call at 48 kHz is a skew of 0.1, and
    // each far frame shrinks to 160 / 1.1 samples.
    if (call <= 426) {
      ASSERT_EQ(pushed, 160) << call;
    } else {
      ASSERT_NEAR(pushed, 145, 1) << call;
    }
    ASSERT_EQ(Process(aec.get(), far.data(), out.data(), 160, 20), 0) << call;
  }
}

TEST(AecInterfaceTest, FirstOutputStartsWithSixteenZerosAndA160CallIsTwoFrames) {
  const std::vector<int16_t> far = Noise(160, 5, 3000);
  const std::vector<int16_t> near = Noise(160, 6, 3000);
  AecPtr one = MakeAec(16000);
  AecPtr two = MakeAec(16000);
  std::vector<int16_t> out_one(160), out_two(160);
  TavroRtcAec_PushFarend(one.get(), far.data(), 160);
  ASSERT_EQ(Process(one.get(), near.data(), out_one.data(), 160, 20), 0);
  TavroRtcAec_PushFarend(two.get(), far.data(), 80);
  TavroRtcAec_PushFarend(two.get(), far.data() + 80, 80);
  ASSERT_EQ(Process(two.get(), near.data(), out_two.data(), 80, 20), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out_two[i], 0) << i;
  bool any = false;
  for (int i = 16; i < 80; ++i) any = any || out_two[i] != 0;
  EXPECT_TRUE(any);
  ASSERT_EQ(Process(two.get(), near.data() + 80, out_two.data() + 80, 80, 20), 0);
  EXPECT_EQ(out_one, out_two);
}

TEST(AecInterfaceTest, StatisticsBeforeAnyData) {
  AecPtr aec = MakeAec(16000);
  TavroRtcAecMetrics m;
  std::memset(&m, 0, sizeof(m));
  ASSERT_EQ(TavroRtcAec_GetEchoMetrics(aec.get(), &m), 0);
  const TavroRtcAecLevel* levels[] = {&m.rerl, &m.erl, &m.erle, &m.aNlp};
  for (const TavroRtcAecLevel* l : levels) {
    EXPECT_EQ(l->instant, -50);
    EXPECT_EQ(l->average, -50);
    EXPECT_EQ(l->max, -50);
    EXPECT_EQ(l->min, -50);
  }
  int median = 0, std = 0;
  float fraction = 0;
  EXPECT_EQ(TavroRtcAec_GetDelayStats(aec.get(), &median, &std, &fraction), -1);
  EXPECT_EQ(TavroRtcAec_GetLastError(aec.get()), kAecUnsupportedFunctionError);
  ASSERT_EQ(TavroRtcAec_SetSettings(aec.get(), {1, 0, 1, 0, 1, 1}), 0);
  EXPECT_EQ(TavroRtcAec_GetDelayStats(aec.get(), &median, &std, &fraction), 0);
  EXPECT_EQ(median, -1);
  EXPECT_EQ(std, -1);
  EXPECT_EQ(fraction, -1.0f);
  EXPECT_EQ(TavroRtcAec_GetDelayStats(aec.get(), nullptr, &std, &fraction), -1);
  EXPECT_EQ(TavroRtcAec_GetLastError(aec.get()), kAecNullPointerError);
}

TEST(AecCoreTest, DelayHistogramOnOneBinGivesItsMedian) {
  TavroRtcAecCore* core = nullptr;
  ASSERT_EQ(TavroRtcAec_CreateCore(&core), 0);
  ASSERT_EQ(TavroRtcAec_InitCore(core, 16000), 0);
  core->delay_histogram[20] = 300;
  core->num_delay_values = 300;
  int median = 0, std = 0;
  float fraction = 1;
  ASSERT_EQ(TavroRtcAec_GetDelayStatsCore(core, &median, &std, &fraction), 0);
  EXPECT_EQ(median, 20);
  EXPECT_EQ(std, 0);
  EXPECT_EQ(fraction, 0.0f);
  EXPECT_EQ(TavroRtcAec_GetValidDelayNum(core), 0);
  TavroRtcAec_FreeCore(core);
}

TEST(AecCoreTest, KnownDelayChangeMovesTheFarReadPosition) {
  struct Case {
    int change;
    int blocks_back;
  } cases[] = {{100, 2}, {95, 1}, {0, 0}};
  for (const Case& c : cases) {
    TavroRtcAecCore* core = nullptr;
    ASSERT_EQ(TavroRtcAec_CreateCore(&core), 0);
    ASSERT_EQ(TavroRtcAec_InitCore(core, 16000), 0);
    std::vector<float> seg(128, 100.0f);
    for (int i = 0; i < 20; ++i) TavroRtcAec_QueueFarBlock(core, seg.data());
    TavroRtcAec_SetSystemDelay(core, 20 * 64);
    std::vector<int16_t> near(80, 0), out(80);
    TavroRtcAec_ProcessCoreFrame(core, near.data(), nullptr, nullptr, 0, out.data(), nullptr,
                                 nullptr, 1, false, false, false, 0, 0);
    const int before = static_cast<int>(TavroRtc_RingBufferAvailableRead(core->far_buf));
    TavroRtcAec_ProcessCoreFrame(core, near.data(), nullptr, nullptr, c.change, out.data(), nullptr,
                                 nullptr, 1, false, false, false, 0, 0);
    const int after = static_cast<int>(TavroRtc_RingBufferAvailableRead(core->far_buf));
    // One or two blocks are consumed per 80-sample frame.
    const int consumed = (80 * 2) / 64 - 1;
    EXPECT_EQ(after - before + consumed, c.blocks_back) << c.change;
    TavroRtcAec_FreeCore(core);
  }
}

TEST(AecCoreTest, CorrelationModeTakesTheKnownDelayFromTheFinder) {
  const echo_test::EchoScene scene = echo_test::MakeEchoScene(16000, 8, 60);
  AecPtr aec = MakeAec(16000);
  TavroRtcAecCore* core = TavroRtcAec_GetCore(aec.get());
  std::vector<int16_t> out(160);
  for (size_t f = 0, call = 0; f + 160 <= scene.near.size(); f += 160, ++call) {
    ASSERT_EQ(TavroRtcAec_PushFarend(aec.get(), &scene.far[f], 160), 0);
    const int finder_ms = TavroRtcAec_GetCorrelationDelay(core);
    // A reported delay far from the truth: correlation mode ignores it.
    ASSERT_EQ(
        TavroRtcAec_ProcessNearend(aec.get(), &scene.near[f], nullptr, nullptr, out.data(), nullptr,
                                   nullptr, 160, 300, 0, 1, false, false, false, 0, 1),
        0);
    // Four lag hits a block, more than 300 needed: nothing before 75 blocks.
    if (call < 30) {
      ASSERT_EQ(core->finder.found, 0) << call;
    }
    // Taken before this call's blocks update the finder.
    ASSERT_EQ(TavroRtcAec_GetKnownDelay(aec.get()), finder_ms * 16);
  }
  EXPECT_EQ(core->finder.found, 1);
  EXPECT_NEAR(TavroRtcAec_GetCorrelationDelay(core), 60 - 12, 2);  // the lag less 12 ms
}

TEST(AecCoreTest, ResidualEchoVerdictWaitsForThreeThousandBlocks) {
  AecPtr aec = MakeAec(16000);
  const std::vector<int16_t> far = Noise(160 * 25, 9, 3000);
  std::vector<int16_t> out(160);
  // 3001 blocks of 64 samples = 1201 calls of 160.
  for (int call = 0; call < 1201; ++call) {
    const int16_t* f = &far[(call % 25) * 160];
    TavroRtcAec_PushFarend(aec.get(), f, 160);
    ASSERT_EQ(Process(aec.get(), f, out.data(), 160, 20), 0);
    int state = -1;
    ASSERT_EQ(TavroRtcAec_GetResidualEchoState(aec.get(), &state), 0);
    ASSERT_EQ(state, 0) << call;
  }
}

}  // namespace
}  // namespace TavroRTC
