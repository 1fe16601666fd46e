#include "media_engine/audio_generators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavro {
namespace me_test {

namespace {
constexpr double kGeneratorPi = 3.14159265358979323846;

int16_t Clip(double v) {
  v = std::round(v);
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

void Put16(FILE* f, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  fwrite(b, 1, 2, f);
}

void Put32(FILE* f, uint32_t v) {
  Put16(f, static_cast<uint16_t>(v));
  Put16(f, static_cast<uint16_t>(v >> 16));
}
}  // namespace

std::vector<int16_t> Vowel(double f0_hz, int sample_rate_hz, size_t samples, double amplitude) {
  // Formant centres and widths of an open vowel.
  const double formant[3] = {700, 1220, 2600};
  const double width[3] = {130, 70, 160};
  std::vector<double> weights;
  for (double f = f0_hz; f < sample_rate_hz / 2.0 && f < 4000; f += f0_hz) {
    double w = 0;
    for (int k = 0; k < 3; ++k) w += 1.0 / (1.0 + std::pow((f - formant[k]) / width[k], 2));
    weights.push_back(w);
  }
  std::vector<double> raw(samples, 0.0);
  double peak = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / sample_rate_hz;
    double v = 0;
    for (size_t h = 0; h < weights.size(); ++h) {
      v += weights[h] * std::sin(2 * kGeneratorPi * f0_hz * static_cast<double>(h + 1) * t);
    }
    raw[i] = v;
    peak = std::fmax(peak, std::fabs(v));
  }
  std::vector<int16_t> out(samples);
  const double scale = peak > 0 ? amplitude * 32767.0 / peak : 0;
  for (size_t i = 0; i < samples; ++i) out[i] = Clip(raw[i] * scale);
  return out;
}

std::vector<int16_t> LcgNoise(uint32_t seed, size_t samples, double rms) {
  // Uniform in [-a, a] has RMS a / sqrt(3).
  const double a = rms * std::sqrt(3.0);
  uint32_t state = seed & 0x7fffffff;
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    state = (state * 69069u + 1u) & 0x7fffffff;
    const double u = static_cast<double>(state >> 15) / 65535.0;  // 0..1
    out[i] = Clip((2 * u - 1) * a);
  }
  return out;
}

std::vector<int16_t> DtmfDigit(char digit, int sample_rate_hz, size_t samples, double amplitude) {
  static const char kKeys[4][4] = {
      {'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
  static const double kRows[4] = {697, 770, 852, 941};
  static const double kColumns[4] = {1209, 1336, 1477, 1633};
  double low = 0, high = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (kKeys[r][c] == digit) low = kRows[r], high = kColumns[c];
    }
  }
  std::vector<int16_t> out(samples, 0);
  if (low == 0) return out;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / sample_rate_hz;
    out[i] =
        Clip(amplitude * 32767.0 *
             (std::sin(2 * kGeneratorPi * low * t) + std::sin(2 * kGeneratorPi * high * t)));
  }
  return out;
}

double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int lag) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(b.size())) continue;
    ab += static_cast<double>(a[i]) * b[j];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[j]) * b[j];
  }
  if (aa == 0 || bb == 0) return 0;
  return ab / std::sqrt(aa * bb);
}

int BestLag(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int min_lag, int max_lag,
            double* correlation) {
  int best = min_lag;
  double best_value = -2;
  for (int lag = min_lag; lag <= max_lag; ++lag) {
    const double c = Correlation(a, b, lag);
    if (c > best_value) best_value = c, best = lag;
  }
  if (correlation) *correlation = best_value;
  return best;
}

int MaxStep(const std::vector<int16_t>& samples, size_t start) {
  int step = 0;
  for (size_t i = start + 1; i < samples.size(); ++i) {
    step = std::max(step, std::abs(samples[i] - samples[i - 1]));
  }
  return step;
}

double EstimateFrequency(const std::vector<int16_t>& samples, int sample_rate_hz, size_t start,
                         size_t length, int channels, int channel) {
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  const size_t end = length == 0 ? frames : std::min(frames, start + length);
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = start + 1; i < end; ++i) {
    const double prev = samples[(i - 1) * channels + channel];
    const double cur = samples[i * channels + channel];
    if (prev < 0 && cur >= 0) {
      const double t = static_cast<double>(i - 1) + (-prev) / (cur - prev);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2 || last <= first) return 0;
  return (crossings - 1) * sample_rate_hz / (last - first);
}

std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int channel) {
  std::vector<int16_t> out;
  for (size_t i = static_cast<size_t>(channel); i < interleaved.size();
       i += static_cast<size_t>(channels)) {
    out.push_back(interleaved[i]);
  }
  return out;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& interleaved, int sample_rate_hz,
              int channels) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t data_bytes = static_cast<uint32_t>(interleaved.size() * 2);
  fwrite("RIFF", 1, 4, f);
  Put32(f, 36 + data_bytes);
  fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, 16);
  Put16(f, 1);  // PCM
  Put16(f, static_cast<uint16_t>(channels));
  Put32(f, static_cast<uint32_t>(sample_rate_hz));
  Put32(f, static_cast<uint32_t>(sample_rate_hz * channels * 2));
  Put16(f, static_cast<uint16_t>(channels * 2));
  Put16(f, 16);
  fwrite("data", 1, 4, f);
  Put32(f, data_bytes);
  for (int16_t s : interleaved) Put16(f, static_cast<uint16_t>(s));
  const bool ok = ferror(f) == 0;
  return fclose(f) == 0 && ok;
}

}  // namespace me_test
}  // namespace tavro
