#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "tests/module_frames.h"
#include "transient/transient_suppressor.h"

namespace TavroRTC {
namespace {

std::vector<float> Noise(size_t n, float amplitude, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen);
  return v;
}

struct Outcome {
  std::vector<float> out;
  std::vector<bool> detection, suppression;
};

// Chunks of `in` through a suppressor at `rate` with detection at 16 kHz
// (the detection data: every rate/16000-th input sample).
Outcome Suppress(TransientSuppressor* ts, int rate, const std::vector<float>& in,
             const std::vector<bool>& keys, float voice) {
  const size_t n = rate / 100;
  Outcome run;
  std::vector<float> detection(160);
  for (size_t c = 0; c * n + n <= in.size(); ++c) {
    std::vector<float> chunk(in.begin() + c * n, in.begin() + (c + 1) * n);
    for (size_t i = 0; i < 160; ++i) detection[i] = chunk[i * n / 160];
    EXPECT_EQ(0, ts->SuppressChunk(chunk.data(), n, 1, detection.data(), 160, nullptr, 0, voice,
                                   c < keys.size() && keys[c]));
    run.out.insert(run.out.end(), chunk.begin(), chunk.end());
    run.detection.push_back(ts->detection_enabled());
    run.suppression.push_back(ts->suppression_enabled());
  }
  return run;
}

TEST(TransientSuppressorTest, WithoutKeyPressesTheOutputIsTheInputDelayed) {
  struct Case {
    int rate;
    size_t delay;
  } cases[] = {{8000, 48}, {16000, 96}, {32000, 192}, {48000, 544}};
  for (const Case& c : cases) {
    TransientSuppressor ts(nullptr);
    ASSERT_EQ(0, ts.Initialize(c.rate, 16000, 1));
    EXPECT_EQ(c.delay, ts.buffer_delay());
    const auto in = Noise(c.rate / 2, 0.3f, 1);
    const Outcome run = Suppress(&ts, c.rate, in, {}, 0.f);
    for (size_t i = 0; i < c.delay; ++i) ASSERT_EQ(0.f, run.out[i]) << c.rate;
    for (size_t i = c.delay; i < run.out.size(); ++i) ASSERT_EQ(in[i - c.delay], run.out[i]) << c.rate << " " << i;
  }
}

TEST(TransientSuppressorTest, KeyPressesSwitchDetectionAndSuppression) {
  struct Case {
    std::vector<bool> keys;
    std::vector<bool> detection, suppression;
  } cases[] = {
      {{true}, {1, 1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{true, true}, {1, 1, 1, 1, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0, 0}},
      // The count carries while detection lasts ...
      {{true, false, true}, {1, 1, 1, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 1, 0, 0, 0}},
      // ... and is cleared when it ends.
      {{true, false, false, false, true}, {1, 1, 1, 0, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TransientSuppressor ts(nullptr);
    ASSERT_EQ(0, ts.Initialize(16000, 16000, 1));
    const Outcome run = Suppress(&ts, 16000, Noise(1280, 0.1f, 2), c.keys, 0.f);
    EXPECT_EQ(c.detection, run.detection);
    EXPECT_EQ(c.suppression, run.suppression);
  }
}

TEST(TransientSuppressorTest, ChunksAreRefusedWhenTheyDoNotFit) {
  TransientSuppressor ts(nullptr);
  std::vector<float> chunk(160, 0.f);
  EXPECT_EQ(-1, ts.SuppressChunk(chunk.data(), 160, 1, nullptr, 0, nullptr, 0, 0.f, false));
  EXPECT_EQ(-1, ts.Initialize(44100, 16000, 1));
  EXPECT_EQ(-1, ts.Initialize(16000, 16000, 0));
  ASSERT_EQ(0, ts.Initialize(16000, 16000, 2));
  EXPECT_EQ(-1, ts.SuppressChunk(chunk.data(), 160, 1, nullptr, 0, nullptr, 0, 0.f, false));
  std::vector<float> stereo(320, 0.f);
  EXPECT_EQ(-1, ts.SuppressChunk(stereo.data(), 160, 2, nullptr, 0, nullptr, 0, 1.5f, false));
  EXPECT_EQ(-1, ts.SuppressChunk(stereo.data(), 159, 2, nullptr, 0, nullptr, 0, 0.f, false));
  EXPECT_EQ(0, ts.SuppressChunk(stereo.data(), 160, 2, nullptr, 0, nullptr, 0, 0.f, false));
}

// Presses on every chunk and no voice: after 80 chunks the hard restoration
// takes 1 ms clicks down while the noise floor stays.
TEST(TransientSuppressorTest, ClicksLoseTheirPeaksAndTheNoiseStays) {
  for (int rate : {16000, 48000}) {
    TransientSuppressor ts(nullptr);
    ASSERT_EQ(0, ts.Initialize(rate, 16000, 1));
    const size_t n = rate / 100;
    const size_t chunks = 300;
    auto in = Noise(chunks * n, 0.01f * std::sqrt(3.f), 3);
    std::vector<size_t> clicks;
    for (size_t c = 100; c < chunks; c += 10) {
      const size_t at = c * n + n / 3;
      clicks.push_back(at);
      for (size_t i = 0; i < static_cast<size_t>(rate / 1000); ++i) in[at + i] += (i % 2 ? -0.5f : 0.5f);
    }
    const Outcome run = Suppress(&ts, rate, in, std::vector<bool>(chunks, true), 0.f);
    EXPECT_TRUE(ts.hard_restoration()) << rate;
    const size_t delay = ts.buffer_delay();
    double in_peak = 0, out_peak = 0;
    for (size_t at : clicks) {
      for (size_t i = 0; i < static_cast<size_t>(rate / 1000); ++i) {
        in_peak = std::max(in_peak, static_cast<double>(std::fabs(in[at + i])));
        if (at + i + delay < run.out.size()) {
          out_peak = std::max(out_peak, static_cast<double>(std::fabs(run.out[at + i + delay])));
        }
      }
    }
    EXPECT_LE(20 * std::log10(out_peak / in_peak), -10.0) << rate;
    // The noise between clicks, away from their blocks.
    double in_energy = 0, out_energy = 0;
    size_t count = 0;
    for (size_t c = 100; c + 10 < chunks; c += 10) {
      for (size_t i = (c + 5) * n; i < (c + 7) * n; ++i) {
        in_energy += in[i] * in[i];
        out_energy += run.out[i + delay] * run.out[i + delay];
        ++count;
      }
    }
    EXPECT_NEAR(0.0, 10 * std::log10(out_energy / in_energy), 2.0) << rate;
  }
}

TEST(TransientSuppressorTest, TheCaptureHook) {
  auto apm = apm_test::MakeModule(16000);
  const auto noise = Noise(1600, 0.2f, 4);
  auto run = [&](int routing, float voice, int channels) {
    apm->SetMagicIdRouting(0, routing);
    TransientSuppressor ts(apm.get());
    EXPECT_EQ(0, ts.Initialize(16000, 16000, channels));
    ts.set_active(true);
    AudioBuffer buffer(1, 160);
    AudioFrame frame;
    std::vector<int16_t> out;
    std::vector<bool> detection;
    for (size_t c = 0; c < 10; ++c) {
      std::vector<int16_t> pcm(160);
      for (int i = 0; i < 160; ++i) pcm[i] = static_cast<int16_t>(noise[c * 160 + i] * 32767);
      apm_test::LoadFrame(&frame, 16000, pcm.data());
      buffer.DeinterleaveFrom(&frame);
      EXPECT_EQ(0, ts.ProcessCaptureChunk(&buffer, true, true, voice));
      out.insert(out.end(), buffer.data(0), buffer.data(0) + 160);
      detection.push_back(ts.detection_enabled());
    }
    return std::make_pair(out, detection);
  };
  std::vector<int16_t> input;
  for (float v : noise) input.push_back(static_cast<int16_t>(v * 32767));
  input.resize(1600);
  // Routing other than the loudspeaker: untouched.
  EXPECT_EQ(input, run(1, 0.f, 1).first);
  // Voice hides the presses: the signal only comes out delayed.
  const auto voiced = run(3, 0.8f, 1);
  EXPECT_EQ(std::vector<bool>(10, false), voiced.second);
  for (size_t i = 96; i < 1600; ++i) ASSERT_NEAR(input[i - 96], voiced.first[i], 1) << i;
  // Two channels stored, one passed: refused, unchanged.
  EXPECT_EQ(input, run(3, 0.f, 2).first);
  // The presses reach the suppressor.
  EXPECT_TRUE(run(3, 0.f, 1).second.back());
}

TEST(TransientSuppressorModuleTest, NeverCreatedInThisSystem) {
  auto apm = apm_test::MakeModule(16000);
  EXPECT_EQ(0, apm->SetTransientSuppression(true));
  EXPECT_FALSE(apm->transient_suppression_enabled());
}

}  // namespace
}  // namespace TavroRTC
