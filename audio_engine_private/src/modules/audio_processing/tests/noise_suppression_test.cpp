#include "noise_suppression_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio_processing_impl.h"
#include "ns/tests/noise_scene.h"
#include "tests/module_frames.h"

namespace TavroRTC {
namespace {

using apm_test::LoadFrame;
using apm_test::MakeModule;
TEST(NoiseSuppressionTest, LevelsAndReadOutsWithoutHandles) {
  auto apm = MakeModule(16000);
  NoiseSuppression* ns = apm->noise_suppression();
  EXPECT_EQ(1, ns->level());
  for (int bad : {4, -2, 100}) EXPECT_EQ(kBadParameterError, ns->set_level(bad));
  EXPECT_EQ(1, ns->level());
  for (int good : {-1, 0, 3}) {
    EXPECT_EQ(0, ns->set_level(good));
    EXPECT_EQ(good, ns->level());
  }
  EXPECT_EQ(255, ns->speech_to_noise_level());
  EXPECT_EQ(39, ns->residual_noise_level());
  EXPECT_EQ(-4.0f, ns->speech_probability());
  EXPECT_EQ(129, ns->num_noise_bins());
  EXPECT_EQ(std::vector<float>(129, 0.f), ns->NoiseEstimate());
  EXPECT_NE(apm->noise_suppression(), apm->noise_suppression_hb());
}

// Through the module at 16 kHz (one band) and 32 kHz (split bands).
class NoiseSuppressionRateTest : public ::testing::TestWithParam<int> {};

TEST_P(NoiseSuppressionRateTest, LowersNoiseAndKeepsBursts) {
  const int rate = GetParam();
  const int n = rate / 100;
  auto apm = MakeModule(rate);
  ASSERT_EQ(0, apm->noise_suppression()->set_level(2));
  ASSERT_EQ(0, apm->noise_suppression()->Enable(true));
  // Bursts are compared at 16 kHz only; elsewhere the noise level is checked.
  const auto in = ns_test::NoiseWithBursts(rate, 6, true);
  std::vector<int16_t> out(in.size());
  AudioFrame frame;
  for (size_t start = 0; start + n <= in.size(); start += n) {
    LoadFrame(&frame, rate, &in[start]);
    ASSERT_EQ(0, apm->ProcessStream(&frame));
    std::memcpy(&out[start], frame.data_, sizeof(int16_t) * n);
  }
  if (rate == 16000) {
    const ns_test::Levels m = ns_test::Measure(in, out);
    EXPECT_LE(m.noise_db, -10.0);
    EXPECT_NEAR(m.tone_db, 0.0, 3.0);
  } else {
    // Noise-only half second at 5.0..5.5 s against the input's.
    const size_t a = rate * 5 + rate / 20, len = rate * 4 / 10;
    const double db = 20 * std::log10(ns_test::Rms(&out[a], len) / ns_test::Rms(&in[a], len));
    EXPECT_LE(db, -10.0);
  }
  const std::vector<float> est = apm->noise_suppression()->NoiseEstimate();
  ASSERT_EQ(129u, est.size());
  double total = 0;
  for (float v : est) total += v;
  EXPECT_GT(total, 0.0);
  EXPECT_LT(apm->noise_suppression()->speech_to_noise_level(), 255);
}

INSTANTIATE_TEST_SUITE_P(Rates, NoiseSuppressionRateTest, ::testing::Values(8000, 16000, 32000, 48000));

TEST(NoiseSuppressionTest, UpperBandPassRunsOnlyWhenCalled) {
  auto apm = MakeModule(32000);
  NoiseSuppressionImpl* hb = apm->noise_suppression_hb_impl();
  ASSERT_EQ(0, hb->set_level(2));
  ASSERT_EQ(0, hb->Enable(true));
  // Enabled but never run by the chain: the frame passes (only the band
  // split and merge touch it, as with any processing component).
  const auto in = ns_test::NoiseWithBursts(32000, 1, false);
  AudioFrame frame;
  LoadFrame(&frame, 32000, in.data());
  ASSERT_EQ(0, apm->ProcessStream(&frame));
  std::vector<float> est = hb->NoiseEstimate();
  EXPECT_EQ(std::vector<float>(129, 0.f), est);  // nothing learned
}

}  // namespace
}  // namespace TavroRTC
