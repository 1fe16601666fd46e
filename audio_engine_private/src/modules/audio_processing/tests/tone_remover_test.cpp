#include "tone_remover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "ns/tests/noise_scene.h"
#include "media_engine/recording_trace_sink.h"

namespace TavroRTC {
namespace {

// A flat 129-bin estimate with lines at the given bins.
std::vector<float> Spectrum(std::initializer_list<int> lines, float right_neighbour = 100.f) {
  std::vector<float> s(129, 100.f);
  for (int b : lines) {
    s[b] = 20000.f;
    s[b + 1] = right_neighbour;
  }
  return s;
}

// The right neighbour that moves the interpolated peak of bin 16 by `hz`.
float NeighbourFor(double hz) {
  const double delta = hz / 62.5, a = 100, s = 20000;
  return static_cast<float>((a + 2 * delta * (2 * s - a)) / (1 + 2 * delta));
}

double ToneChangeDb(ToneRemover remover, double hz) {
  AudioBuffer buffer(1, 160);
  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.samples_per_channel_ = 160;
  frame.num_channels_ = 1;
  std::vector<int16_t> in(16000), out(16000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / 16000));
  for (size_t s = 0; s < in.size(); s += 160) {
    std::memcpy(frame.data_, &in[s], 160 * sizeof(int16_t));
    buffer.DeinterleaveFrom(&frame);
    remover.Apply(&buffer);
    std::memcpy(&out[s], buffer.low_pass_split_data(0), 160 * sizeof(int16_t));
  }
  // The second half, after the filters settle.
  return 20 * std::log10(ns_test::Rms(&out[8000], 8000) / ns_test::Rms(&in[8000], 8000));
}

TEST(ToneRemoverTest, SteadyLineGetsANotchAfter256Frames) {
  tavro::me_test::ScopedTraceCapture capture;
  ToneRemover remover;
  const auto line = Spectrum({16});
  for (int f = 0; f < 255; ++f) remover.Analyze(line);
  EXPECT_TRUE(remover.filters().empty());
  remover.Analyze(line);
  ASSERT_EQ(1u, remover.filters().count(16));
  EXPECT_EQ(2u, remover.filters().at(16).sections.size());
  EXPECT_NEAR(1000.f, remover.filters().at(16).frequency, 0.01f);
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("[Tone] Tone signal found at frequency = 1000.000000Hz").size());

  EXPECT_LE(ToneChangeDb(remover, 1000.0), -20.0);
  EXPECT_NEAR(0.0, ToneChangeDb(remover, 500.0), 0.5);

  // A 3 Hz drift keeps the coefficients, 6 Hz retunes them.
  const float g = remover.filters().at(16).g;
  remover.Analyze(Spectrum({16}, NeighbourFor(3.0)));
  EXPECT_EQ(g, remover.filters().at(16).g);
  EXPECT_NEAR(1000.f, remover.filters().at(16).frequency, 0.01f);
  remover.Analyze(Spectrum({16}, NeighbourFor(6.0)));
  EXPECT_NEAR(1006.f, remover.filters().at(16).frequency, 0.1f);

  // 256 frames without the line remove the notch.
  const auto flat = Spectrum({});
  for (int f = 0; f < 255; ++f) remover.Analyze(flat);
  EXPECT_EQ(1u, remover.filters().count(16));
  remover.Analyze(flat);
  EXPECT_EQ(0u, remover.filters().count(16));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("[Tone] Tone signal collapses at frequency").size());
}

TEST(ToneRemoverTest, HarmonicPairsSetTheHarmonicBit) {
  struct Case {
    int second;
    bool harmonic;
  } cases[] = {{32, true}, {24, false}};
  for (const Case& c : cases) {
    ToneRemover remover;
    const auto s = Spectrum({16, c.second});
    for (int f = 0; f < 257; ++f) remover.Analyze(s);
    ASSERT_EQ(2u, remover.filters().size());
    EXPECT_EQ(c.harmonic, remover.harmonic_bit()) << c.second;
  }
}

}  // namespace
}  // namespace TavroRTC

namespace TavroRTC {
namespace {

// Through the module: a steady 1 kHz tone in noise reaches the remover
// through the suppressor's noise estimate.
TEST(ToneRemoverTest, ModuleFeedsTheSuppressorsEstimate) {
  std::unique_ptr<AudioProcessingImpl> apm(AudioProcessingImpl::Create(nullptr, 0));
  ASSERT_NE(nullptr, apm);
  apm->set_agc_manager_enabled(false);
  ASSERT_EQ(0, apm->set_sample_rate_hz(16000));
  ASSERT_EQ(0, apm->noise_suppression()->set_level(0));
  ASSERT_EQ(0, apm->noise_suppression()->Enable(true));
  std::vector<int16_t> in(16000 * 5);
  auto noise = ns_test::NoiseWithBursts(16000, 5, false);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<int16_t>(noise[i] + 3000 * std::sin(2 * M_PI * 1000.0 * i / 16000));
  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.samples_per_channel_ = 160;
  frame.num_channels_ = 1;
  for (size_t s = 0; s + 160 <= in.size(); s += 160) {
    std::memcpy(frame.data_, &in[s], 160 * sizeof(int16_t));
    ASSERT_EQ(0, apm->ProcessStream(&frame));
  }
  const auto& filters = apm->tone_remover()->filters();
  ASSERT_EQ(1u, filters.count(16));
  EXPECT_NEAR(1000.f, filters.at(16).frequency, 10.f);
}

}  // namespace
}  // namespace TavroRTC
