// Test signals for the detectors: a voiced-speech-like harmonic stack.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vad_test {

// Harmonics of f0 up to 3.6 kHz weighted by two formant peaks (near 500 Hz
// and 1500 Hz), scaled to `rms_dbfs`, with a 4 Hz amplitude modulation of
// depth `depth` (0 = steady).
inline std::vector<int16_t> VoicedBursts(int rate_hz, double seconds, double f0 = 150.0,
                                         double rms_dbfs = -20.0, double depth = 0.4) {
  const size_t n = static_cast<size_t>(rate_hz * seconds);
  std::vector<double> x(n, 0.0);
  const double kPi = 3.14159265358979323846;
  for (int h = 1; h * f0 < 3600.0 && h * f0 < rate_hz / 2.0; ++h) {
    const double f = h * f0;
    const double w = 1.0 / (1.0 + std::pow((f - 500.0) / 200.0, 2)) +
                     0.5 / (1.0 + std::pow((f - 1500.0) / 300.0, 2)) + 0.05;
    for (size_t i = 0; i < n; ++i) x[i] += w * std::sin(2 * kPi * f * i / rate_hz + 0.3 * h);
  }
  double sum = 0;
  for (double v : x) sum += v * v;
  const double rms = std::sqrt(sum / n);
  const double gain = 32767.0 * std::pow(10.0, rms_dbfs / 20.0) / rms;
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double env = 1.0 - depth + depth * std::sin(2 * kPi * 4.0 * i / rate_hz);
    const double v = std::round(gain * env * x[i]);
    out[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
  }
  return out;
}

}  // namespace vad_test
