#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ns/noise_suppression_x.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// White noise at -40 dBFS with 1 kHz bursts at -20 dBFS, 500 ms on, 500 ms off.
std::vector<int16_t> NoiseWithBursts(int rate, int seconds, bool with_tone) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 32768.0 * 0.01);
  std::vector<int16_t> out(rate * seconds);
  const double amp = 32768.0 * 0.1 * std::sqrt(2.0);
  for (size_t i = 0; i < out.size(); ++i) {
    double v = noise(rng);
    const bool on = (i / (rate / 2)) % 2 == 1;
    if (with_tone && on) v += amp * std::sin(2 * kPi * 1000.0 * i / rate);
    out[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return out;
}

double Rms(const int16_t* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / n);
}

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

struct Levels {
  double noise_db;  // change of the noise-only segments
  double tone_db;   // change of the burst segments
};

// Compares segments after the first second; the core delays by 96 samples.
Levels Measure(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
  const int rate = 16000, half = rate / 2, delay = 96, guard = 800;
  double n_in = 0, n_out = 0, t_in = 0, t_out = 0;
  for (int seg = 2; seg * half + half <= static_cast<int>(in.size()) - delay; ++seg) {
    const int start = seg * half + guard, len = half - 2 * guard;
    const double a = Rms(&in[start], len), b = Rms(&out[start + delay], len);
    if (seg % 2 == 1) {
      t_in += a * a;
      t_out += b * b;
    } else {
      n_in += a * a;
      n_out += b * b;
    }
  }
  return {10 * std::log10(n_out / n_in), 10 * std::log10(t_out / t_in)};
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
  std::printf("mode2 noise %.2f tone %.2f; mode0 %.2f; mode3 %.2f\n", m2.noise_db, m2.tone_db,
              m0.noise_db, m3.noise_db);
}

}  // namespace
