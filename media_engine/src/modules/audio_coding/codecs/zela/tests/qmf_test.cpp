#include "modules/audio_coding/codecs/zela/qmf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/audio_coding/codecs/zela/highband_tables.h"

namespace TavroRTC {
namespace {

constexpr int kFrame = 640;
constexpr int kRate = 32000;
constexpr int kDelay = 63;

// A linear sweep from 100 Hz to 15 kHz over `samples` samples.
std::vector<int16_t> Sweep(int samples, double amplitude) {
  std::vector<int16_t> x(static_cast<size_t>(samples));
  const double f0 = 100.0, f1 = 15000.0, duration = static_cast<double>(samples) / kRate;
  for (int n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double phase = 2.0 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * duration));
    x[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
  }
  return x;
}

TEST(ZelaQmf, SweepComesBack63SamplesLateAtFortyDecibels) {
  const int frames = 50;  // one second
  const std::vector<int16_t> in = Sweep(frames * kFrame, 16000.0);
  std::vector<int16_t> out(in.size());
  int16_t analysis[kZelaQmfAnalysisMemory] = {};
  int16_t low_mem[kZelaQmfSynthesisMemory] = {}, high_mem[kZelaQmfSynthesisMemory] = {};
  int16_t low[kFrame / 2], high[kFrame / 2];
  for (int f = 0; f < frames; ++f) {
    qmf_decomp(&in[f * kFrame], kZelaQmfPrototype, low, high, kFrame, kZelaQmfTaps, analysis);
    qmf_synth(low, high, kZelaQmfPrototype, &out[f * kFrame], kFrame, kZelaQmfTaps, low_mem,
              high_mem);
  }
  auto snr_at = [&](int delay) {
    double signal = 0.0, noise = 0.0;
    for (size_t n = kFrame; n < in.size(); ++n) {
      const double ref = in[n - delay];
      const double err = out[n] - ref;
      signal += ref * ref;
      noise += err * err;
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-9));
  };
  const double snr = snr_at(kDelay);
  EXPECT_GE(snr, 40.0);
  // The delay is exactly 63: one sample either way is far worse.
  EXPECT_LT(snr_at(kDelay - 1), snr - 20.0);
  EXPECT_LT(snr_at(kDelay + 1), snr - 20.0);
  RecordProperty("snr_db", std::to_string(snr));
}

TEST(ZelaQmf, ZeroBandsWithZeroMemoriesGiveZeros) {
  const int16_t low[kFrame / 2] = {}, high[kFrame / 2] = {};
  int16_t low_mem[kZelaQmfSynthesisMemory] = {}, high_mem[kZelaQmfSynthesisMemory] = {};
  int16_t out[kFrame];
  std::fill(out, out + kFrame, int16_t{1});
  qmf_synth(low, high, kZelaQmfPrototype, out, kFrame, kZelaQmfTaps, low_mem, high_mem);
  for (int16_t v : out) ASSERT_EQ(0, v);
  for (int i = 0; i < kZelaQmfSynthesisMemory; ++i) {
    ASSERT_EQ(0, low_mem[i]);
    ASSERT_EQ(0, high_mem[i]);
  }
}

TEST(ZelaQmf, FullScaleInputStaysWithinLimits) {
  // Alternating full-scale samples put all energy at the top of the high band.
  int16_t in[kFrame];
  for (int n = 0; n < kFrame; ++n) in[n] = n % 2 ? -32768 : 32767;
  int16_t analysis[kZelaQmfAnalysisMemory] = {};
  int16_t low[kFrame / 2], high[kFrame / 2];
  qmf_decomp(in, kZelaQmfPrototype, low, high, kFrame, kZelaQmfTaps, analysis);
  for (int k = 0; k < kFrame / 2; ++k) {
    ASSERT_GE(low[k], -32767);
    ASSERT_GE(high[k], -32767);
  }
  EXPECT_EQ(-16384, analysis[0]);  // newest halved input first
  EXPECT_EQ(16383, analysis[1]);
}

}  // namespace
}  // namespace TavroRTC
