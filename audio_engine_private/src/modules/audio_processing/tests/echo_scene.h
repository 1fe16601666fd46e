// A synthetic loudspeaker-to-microphone scene for the echo controllers:
// far-end noise bursts and their echo through a short decaying response.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace TavroRTC {
namespace echo_test {

struct EchoScene {
  int rate = 16000;
  std::vector<int16_t> far;
  std::vector<int16_t> near;  // the echo alone
  std::vector<bool> far_active;
};

inline int16_t Clip(double v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Bursts of 300 ms at -20 dBFS with 200 ms pauses; the echo is the far end
// through a 64-tap decaying random response (-6 dB), delay_ms late.
// on_ms and period_ms shape the bursts.
inline EchoScene MakeEchoScene(int rate, int seconds, int delay_ms, uint32_t seed = 11,
                               int on_ms = 300, int period_ms = 500) {
  EchoScene s;
  s.rate = rate;
  const int n = rate * seconds;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 3277.0);
  s.far.resize(n);
  s.far_active.resize(n);
  for (int i = 0; i < n; ++i) {
    const int ms = static_cast<int>(static_cast<int64_t>(i) * 1000 / rate) % period_ms;
    s.far_active[i] = ms < on_ms;
    s.far[i] = s.far_active[i] ? Clip(noise(rng)) : 0;
  }
  std::vector<double> h(64);
  double energy = 0;
  for (int k = 0; k < 64; ++k) {
    h[k] = noise(rng) / 3277.0 * std::exp(-k / 12.0);
    energy += h[k] * h[k];
  }
  for (double& v : h) v *= 0.5 / std::sqrt(energy);
  const int delay = rate * delay_ms / 1000;
  s.near.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    double acc = 0;
    for (int k = 0; k < 64; ++k) {
      const int j = i - delay - k;
      if (j >= 0) acc += h[k] * s.far[j];
    }
    s.near[i] = Clip(acc);
  }
  return s;
}

inline double Energy(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

}  // namespace echo_test
}  // namespace TavroRTC
