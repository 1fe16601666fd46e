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
std::vector<int16_t> Filtered(int rate, const std::vector<int16_t>& in) {
  auto apm = MakeModule(rate);
  EXPECT_EQ(0, apm->high_pass_filter()->Enable(true));
  const int n = rate / 100;
  std::vector<int16_t> out(in.size());
  AudioFrame frame;
  for (size_t s = 0; s + n <= in.size(); s += n) {
    LoadFrame(&frame, rate, &in[s]);
    EXPECT_EQ(0, apm->ProcessStream(&frame));
    std::memcpy(&out[s], frame.data_, sizeof(int16_t) * n);
  }
  return out;
}

std::vector<int16_t> Sine(int rate, double hz, double amp, int samples) {
  std::vector<int16_t> v(samples);
  for (int i = 0; i < samples; ++i) v[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * i / rate));
  return v;
}

TEST(HighPassFilterTest, TakesLowFrequenciesAndConstantsDown) {
  struct Case {
    int rate;
    double hz;
    double min_db, max_db;
  } cases[] = {
      {16000, 20.0, -200.0, -25.0}, {16000, 1000.0, -0.3, 0.3},
      {8000, 20.0, -200.0, -25.0},  {8000, 1000.0, -0.3, 0.3},
  };
  for (const Case& c : cases) {
    const auto in = Sine(c.rate, c.hz, 8000, c.rate * 2);
    const auto out = Filtered(c.rate, in);
    const size_t a = c.rate, len = c.rate;  // the second second
    const double db = 20 * std::log10(ns_test::Rms(&out[a], len) / ns_test::Rms(&in[a], len));
    EXPECT_GE(db, c.min_db) << c.rate << " " << c.hz;
    EXPECT_LE(db, c.max_db) << c.rate << " " << c.hz;
  }
  for (int rate : {8000, 16000}) {
    const auto out = Filtered(rate, std::vector<int16_t>(rate, 10000));
    EXPECT_GT(out[0], 9000);  // the step passes at first
    for (int i = rate - 100; i < rate; ++i) ASSERT_LE(std::abs(out[i]), 2) << rate;
  }
}

TEST(VoiceDetectionTest, SettingsAndTheOwnersDecision) {
  auto apm = MakeModule(16000);
  VoiceDetection* vd = apm->voice_detection();
  EXPECT_EQ(kBadParameterError, vd->set_frame_size_ms(20));
  EXPECT_EQ(0, vd->set_frame_size_ms(10));
  EXPECT_EQ(10, vd->frame_size_ms());
  EXPECT_EQ(VoiceDetection::kLowLikelihood, vd->likelihood());
  EXPECT_EQ(kBadParameterError, vd->set_likelihood(static_cast<VoiceDetection::Likelihood>(4)));
  EXPECT_EQ(0, vd->set_likelihood(VoiceDetection::kHighLikelihood));
  ASSERT_EQ(0, vd->Enable(true));

  const std::vector<int16_t> silence(160, 0);
  AudioFrame frame;
  LoadFrame(&frame, 16000, silence.data());
  ASSERT_EQ(0, apm->ProcessStream(&frame));
  EXPECT_FALSE(vd->stream_has_voice());
  EXPECT_EQ(AudioFrame::kVadPassive, frame.vad_activity_);

  // The owner's decision holds for exactly one frame.
  EXPECT_EQ(0, vd->set_stream_has_voice(true));
  LoadFrame(&frame, 16000, silence.data());
  ASSERT_EQ(0, apm->ProcessStream(&frame));
  EXPECT_TRUE(vd->stream_has_voice());
  LoadFrame(&frame, 16000, silence.data());
  ASSERT_EQ(0, apm->ProcessStream(&frame));
  EXPECT_FALSE(vd->stream_has_voice());
}

TEST(VoiceDetectionTest, DecidesOnTheLowBandAt32kHz) {
  auto apm = MakeModule(32000);
  VoiceDetection* vd = apm->voice_detection();
  ASSERT_EQ(0, vd->set_likelihood(VoiceDetection::kVeryLowLikelihood));
  ASSERT_EQ(0, vd->Enable(true));
  // Loud speech-band noise bursts after quiet: the detector says voice.
  const auto in = ns_test::NoiseWithBursts(32000, 2, true);
  AudioFrame frame;
  bool any_voice = false;
  for (size_t s = 0; s + 320 <= in.size(); s += 320) {
    LoadFrame(&frame, 32000, &in[s]);
    ASSERT_EQ(0, apm->ProcessStream(&frame));
    // Nothing but the detector is on: the frame is unchanged.
    ASSERT_EQ(0, std::memcmp(frame.data_, &in[s], 320 * sizeof(int16_t)));
    any_voice = any_voice || vd->stream_has_voice();
  }
  EXPECT_TRUE(any_voice);
}

}  // namespace
}  // namespace TavroRTC
