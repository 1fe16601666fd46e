#include "media_engine/test_signals.h"

#include <cmath>
#include <random>

namespace tavro {
namespace me_test {

std::vector<double> Tone(double frequency_hz, int sample_rate_hz, size_t samples,
                         double amplitude, double phase) {
  std::vector<double> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    out[i] = amplitude * std::sin(2 * kPi * frequency_hz * static_cast<double>(i) / sample_rate_hz + phase);
  }
  return out;
}

std::vector<double> SteppedTones(const std::vector<double>& frequencies_hz, int sample_rate_hz,
                                 size_t samples_per_step, double amplitude) {
  std::vector<double> out;
  out.reserve(frequencies_hz.size() * samples_per_step);
  for (double f : frequencies_hz) {
    std::vector<double> step = Tone(f, sample_rate_hz, samples_per_step, amplitude);
    out.insert(out.end(), step.begin(), step.end());
  }
  return out;
}

std::vector<double> Sweep(double f0_hz, double f1_hz, int sample_rate_hz, size_t samples,
                          double amplitude) {
  std::vector<double> out(samples);
  const double duration = static_cast<double>(samples) / sample_rate_hz;
  const double k = std::log(f1_hz / f0_hz) / duration;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / sample_rate_hz;
    out[i] = amplitude * std::sin(2 * kPi * f0_hz * (std::exp(k * t) - 1) / k);
  }
  return out;
}

std::vector<double> Chirp(double f0_hz, double f1_hz, int sample_rate_hz, size_t samples,
                          double amplitude) {
  std::vector<double> out(samples);
  const double duration = static_cast<double>(samples) / sample_rate_hz;
  const double rate = (f1_hz - f0_hz) / duration;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / sample_rate_hz;
    out[i] = amplitude * std::sin(2 * kPi * (f0_hz * t + 0.5 * rate * t * t));
  }
  return out;
}

std::vector<double> SeededNoise(uint32_t seed, size_t samples, double amplitude) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-amplitude, amplitude);
  std::vector<double> out(samples);
  for (double& v : out) v = dist(rng);
  return out;
}

std::vector<int16_t> ToS16(const std::vector<double>& signal) {
  std::vector<int16_t> out(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) {
    double v = std::round(signal[i] * 32767.0);
    v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    out[i] = static_cast<int16_t>(v);
  }
  return out;
}

std::vector<double> FromS16(const std::vector<int16_t>& samples) {
  std::vector<double> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] / 32767.0;
  return out;
}

std::vector<int16_t> Interleave(const std::vector<int16_t>& mono, int channels) {
  std::vector<int16_t> out(mono.size() * static_cast<size_t>(channels));
  for (size_t i = 0; i < mono.size(); ++i) {
    for (int c = 0; c < channels; ++c) out[i * channels + c] = mono[i];
  }
  return out;
}

double Rms(const std::vector<double>& signal) {
  if (signal.empty()) return 0;
  double sum = 0;
  for (double v : signal) sum += v * v;
  return std::sqrt(sum / static_cast<double>(signal.size()));
}

double RmsS16(const std::vector<int16_t>& samples) { return Rms(FromS16(samples)); }

double SingleBinLevel(const std::vector<double>& signal, double frequency_hz,
                      int sample_rate_hz, size_t start, size_t length) {
  if (start >= signal.size()) return 0;
  if (length == 0 || start + length > signal.size()) length = signal.size() - start;
  double re = 0, im = 0, window_sum = 0;
  for (size_t i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * (static_cast<double>(i) + 0.5) / length);
    const double phase = 2 * kPi * frequency_hz * static_cast<double>(i) / sample_rate_hz;
    re += w * signal[start + i] * std::cos(phase);
    im += w * signal[start + i] * std::sin(phase);
    window_sum += w;
  }
  return 2 * std::sqrt(re * re + im * im) / window_sum;
}

double ToDb(double linear) { return 20 * std::log10(linear > 1e-20 ? linear : 1e-20); }

}  // namespace me_test
}  // namespace tavro
