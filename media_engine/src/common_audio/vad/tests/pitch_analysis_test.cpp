#include "common_audio/vad/include/pitch_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common_audio/vad/include/lpc_rounding.h"
#include "common_audio/vad/tests/voiced_signal.h"

namespace TavroRTC {
namespace {

TEST(PitchHelpersTest, LevinsonDurbinOfZeroAndFirstOrderProcess) {
  double a[4], k[3];
  const double zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(0.0, LevinsonDurbinFloat(a, k, zero, 3));
  EXPECT_EQ(1.0, a[0]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0.0, a[i + 1]);
    EXPECT_EQ(0.0, k[i]);
  }
  // r[m] = 0.5^m is an AR(1) process: a = 1, -0.5, 0, 0; residual 0.75.
  const double r[4] = {1.0, 0.5, 0.25, 0.125};
  EXPECT_NEAR(0.75, LevinsonDurbinFloat(a, k, r, 3), 1e-12);
  EXPECT_NEAR(-0.5, a[1], 1e-12);
  EXPECT_NEAR(0.0, a[2], 1e-12);
  EXPECT_NEAR(0.0, a[3], 1e-12);
  EXPECT_NEAR(-0.5, k[0], 1e-12);
}

TEST(PitchHelpersTest, AutoCorrelationSumsLaggedProducts) {
  const double x[4] = {1, 2, 3, 4};
  double r[3];
  AutoCorrelationFloat(r, x, 4, 2);
  EXPECT_EQ(30.0, r[0]);
  EXPECT_EQ(20.0, r[1]);
  EXPECT_EQ(11.0, r[2]);
}

TEST(PitchHelpersTest, ReflectionToLpcRounded) {
  int16_t a[13] = {};
  const int16_t k1[1] = {16384};
  ReflectionToLpcRounded(k1, 1, a);
  EXPECT_EQ(4096, a[0]);
  EXPECT_EQ(2048, a[1]);
  const int16_t k2[2] = {16384, 8192};
  ReflectionToLpcRounded(k2, 2, a);
  EXPECT_EQ(4096, a[0]);
  EXPECT_EQ(2560, a[1]);
  EXPECT_EQ(1024, a[2]);
  // Order 0 writes a[0] only.
  int16_t single[1] = {7};
  ReflectionToLpcRounded(k1, 0, single);
  EXPECT_EQ(4096, single[0]);
  // Zero reflections give the unit polynomial.
  const int16_t zeros[12] = {};
  ReflectionToLpcRounded(zeros, 12, a);
  EXPECT_EQ(4096, a[0]);
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(0, a[i]);
}

TEST(PitchFilterTest, ZeroGainsPassTheInputThrough) {
  PitchFilterState state = {};
  state.lag = 50.0;
  std::vector<double> in(264), out(264), dg(4 * 264);
  for (int i = 0; i < 264; ++i) in[i] = std::sin(0.1 * i) * 1000.0;
  const double lags[4] = {40, 40, 40, 40};
  const double gains[4] = {0, 0, 0, 0};
  PitchPreFilterGains(in.data(), out.data(), dg.data(), &state, lags, gains);
  for (int i = 0; i < 264; ++i) EXPECT_DOUBLE_EQ(in[i], out[i]) << i;
  PitchPreFilter(in.data(), out.data(), &state, lags, gains);
  for (int i = 0; i < 240; ++i) EXPECT_DOUBLE_EQ(in[i], out[i]) << i;
  EXPECT_EQ(40.0, state.lag);
}

// An integer lag uses the identity fraction row: an impulse comes back
// lag samples later through the five-tap damping filter, centred there.
TEST(PitchFilterTest, IntegerLagEchoesAnImpulseThroughTheDampingTaps) {
  PitchFilterState state = {};
  state.lag = 40.0;
  state.gain = 0.3;
  std::vector<double> in(240, 0.0), out(240);
  in[0] = 1.0;
  const double lags[4] = {40, 40, 40, 40};
  const double gains[4] = {0.3, 0.3, 0.3, 0.3};
  PitchPreFilter(in.data(), out.data(), &state, lags, gains);
  const double damping[5] = {-0.07, 0.25, 0.64, 0.25, -0.07};
  EXPECT_DOUBLE_EQ(1.0, out[0]);
  for (int n = 1; n < 38; ++n) EXPECT_DOUBLE_EQ(0.0, out[n]) << n;
  // The buffer holds in + out = 2 for the impulse.
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(-damping[j] * 0.3 * 2.0, out[38 + j], 1e-12) << j;
}

// A lag step beyond 1.5x (or below 0.67x) starts the frame at the new lag
// and gain instead of interpolating from the previous ones.
TEST(PitchFilterTest, LargeLagJumpSkipsInterpolation) {
  std::vector<double> in(240), a(240), b(240);
  for (int i = 0; i < 240; ++i) in[i] = std::sin(0.37 * i) + 0.3 * std::cos(1.1 * i);
  const double gains[4] = {0.4, 0.4, 0.4, 0.4};
  struct Row {
    double old_lag;
    double new_lag;
    bool jumps;
  } rows[] = {{50, 100, true}, {100, 50, true}, {50, 70, false}, {60, 45, false}};
  for (const Row& row : rows) {
    const double lags[4] = {row.new_lag, row.new_lag, row.new_lag, row.new_lag};
    PitchFilterState from_old = {};
    from_old.lag = row.old_lag;
    from_old.gain = 0.1;
    PitchFilterState from_new = {};
    from_new.lag = row.new_lag;
    from_new.gain = 0.4;
    for (int i = 0; i < kPitchBufferLength; ++i) {
      from_old.history[i] = from_new.history[i] = std::cos(0.21 * i);
    }
    PitchPreFilter(in.data(), a.data(), &from_old, lags, gains);
    PitchPreFilter(in.data(), b.data(), &from_new, lags, gains);
    double diff = 0.0;
    for (int i = 0; i < 240; ++i) diff += std::fabs(a[i] - b[i]);
    if (row.jumps) {
      EXPECT_EQ(0.0, diff) << row.old_lag << " -> " << row.new_lag;
    } else {
      EXPECT_GT(diff, 1e-3) << row.old_lag << " -> " << row.new_lag;
    }
  }
}

struct PitchRun {
  std::vector<double> frequencies;
  std::vector<double> log_gains;
  std::vector<double> lags;
  std::vector<double> gains;
};

PitchRun RunPitch(const std::vector<double>& signal16k) {
  auto split = std::make_unique<BandSplitState>();
  auto pitch = std::make_unique<PitchEstimatorState>();
  ResetBandSplitState(split.get());
  ResetPitchEstimator(pitch.get());
  PitchRun run;
  for (size_t pos = 0; pos + 480 <= signal16k.size(); pos += 480) {
    float in[480], lower[240], upper[240];
    double lower_la[240], upper_la[240], out[264], lags[4], gains[4];
    for (int i = 0; i < 480; ++i) in[i] = static_cast<float>(signal16k[pos + i]);
    SplitBandsWithLookahead(in, lower, upper, lower_la, upper_la, split.get());
    EstimatePitch(lower_la, out, pitch.get(), lags, gains);
    for (int i = 0; i < 4; ++i) {
      run.lags.push_back(lags[i]);
      run.gains.push_back(gains[i]);
      run.frequencies.push_back(8000.0 / lags[i]);
      run.log_gains.push_back(std::log(gains[i] + 1e-12));
    }
  }
  return run;
}

TEST(PitchEstimatorTest, PulseTrainAt200HzGivesItsPitchAndHighGains) {
  const PitchRun run = RunPitch(vad_test::GlottalPulses(16000, 200.0, 480 * 20, 8000.0));
  // The first blocks fill the estimator's history.
  for (size_t i = 4 * 4; i < run.frequencies.size(); ++i) {
    EXPECT_NEAR(200.0, run.frequencies[i], 10.0) << i;
    EXPECT_GT(run.log_gains[i], -0.9) << i;
    EXPECT_LE(run.gains[i], 0.45) << i;
  }
}

TEST(PitchEstimatorTest, ZeroBlocksKeepGainsAndLagsInRange) {
  const PitchRun run = RunPitch(std::vector<double>(480 * 4, 0.0));
  for (size_t i = 0; i < run.lags.size(); ++i) {
    EXPECT_GE(run.gains[i], 0.0);
    EXPECT_LE(run.gains[i], 0.45);
    EXPECT_GE(run.lags[i], 20.0);
    EXPECT_LE(run.lags[i], 140.0);
  }
}

}  // namespace
}  // namespace TavroRTC
