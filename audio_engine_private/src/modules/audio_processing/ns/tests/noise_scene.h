// Test signals of the noise suppressor: white noise with tone bursts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ns_test {

constexpr double kPi = 3.14159265358979323846;

// White noise at -40 dBFS with 1 kHz bursts at -20 dBFS, 500 ms on, 500 ms off.
inline std::vector<int16_t> NoiseWithBursts(int rate, int seconds, bool with_tone) {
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

inline double Rms(const int16_t* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / n);
}

struct Levels {
  double noise_db;  // change of the noise-only segments
  double tone_db;   // change of the burst segments
};

// Compares segments after the first second; the core delays by 96 samples.
inline Levels Measure(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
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

}  // namespace ns_test
