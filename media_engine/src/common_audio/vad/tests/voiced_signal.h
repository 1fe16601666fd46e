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

namespace vad_test {

// A glottal-like pulse train: one smooth asymmetric pulse per period (rising
// over 40 % of a 4 ms open phase, falling faster) through a 700 Hz
// resonance, peak about `peak` in int16 units.
inline std::vector<double> GlottalPulses(int rate_hz, double f0, size_t samples, double peak) {
  const double kPi = 3.14159265358979323846;
  const double period = rate_hz / f0;
  const double open = 0.004 * rate_hz;
  std::vector<double> source(samples, 0.0);
  for (size_t i = 0; i < samples; ++i) {
    const double t = std::fmod(static_cast<double>(i), period);
    if (t < 0.4 * open) {
      source[i] = 0.5 * (1 - std::cos(kPi * t / (0.4 * open)));
    } else if (t < open) {
      source[i] = std::cos(0.5 * kPi * (t - 0.4 * open) / (0.6 * open));
    }
  }
  // Differentiate (lip radiation) and pass through one resonance.
  const double r = 0.97, w = 2 * kPi * 700.0 / rate_hz;
  double y1 = 0, y2 = 0, prev = 0, max_abs = 0;
  std::vector<double> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double d = source[i] - prev;
    prev = source[i];
    const double y = d + 2 * r * std::cos(w) * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    out[i] = y;
    max_abs = std::fmax(max_abs, std::fabs(y));
  }
  for (double& v : out) v *= peak / max_abs;
  return out;
}

}  // namespace vad_test
