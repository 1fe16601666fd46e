#include "music/music_detector.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

// Music shows as spectral peaks that stay in place over about a second and
// a peaky (non-flat) spectrum; activity as energy well above a slowly
// rising floor with a voiced (low) zero-crossing rate.
struct MusicDetector {
  int32_t sample_rate = 0;
  int initialised = 0;
  // Analysis of the last 640 samples at 16 kHz (this frame and the one
  // before), zero-padded to 1024 points: close chord tones stay apart.
  std::vector<float> cos_table, sin_table, window;
  float history[320] = {};
  std::vector<char> prev_peaks;
  float stability = 0.f;    // smoothed fraction of peaks that stayed
  float peakiness = 0.f;    // smoothed 1 - flatness
  float music = 0.f;
  float activity = 0.f;
  float floor_db = -70.f;
  void Reset() {
    prev_peaks.assign(kBins, 0);
    std::fill(history, history + kFrame, 0.f);
    stability = peakiness = music = activity = 0.f;
    floor_db = -70.f;
  }
  static constexpr int kFrame = 320;
  static constexpr int kPoints = 1024;
  static constexpr int kBins = 400;  // up to 6.25 kHz
};

namespace {

constexpr float kPi = 3.14159265358979f;

void AnalyseFrame(MusicDetector* d, const float* frame) {
  const int n = 2 * MusicDetector::kFrame;
  float x[2 * MusicDetector::kFrame];
  std::copy(d->history, d->history + MusicDetector::kFrame, x);
  std::copy(frame, frame + MusicDetector::kFrame, x + MusicDetector::kFrame);
  std::copy(frame, frame + MusicDetector::kFrame, d->history);
  std::vector<float> power(MusicDetector::kBins, 0.f);
  double energy = 0;
  int crossings = 0;
  for (int i = 0; i < n; ++i) {
    energy += static_cast<double>(x[i]) * x[i];
    if (i > 0 && ((x[i] >= 0) != (x[i - 1] >= 0))) ++crossings;
  }
  for (int k = 3; k < MusicDetector::kBins; ++k) {
    float re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      const int idx = (i * k) & (MusicDetector::kPoints - 1);
      const float v = x[i] * d->window[i];
      re += v * d->cos_table[idx];
      im -= v * d->sin_table[idx];
    }
    power[k] = re * re + im * im;
  }
  double mean = 0, mean_log = 0;
  const int count = MusicDetector::kBins - 3;
  for (int k = 3; k < MusicDetector::kBins; ++k) {
    mean += power[k];
    mean_log += std::log(power[k] + 1e-3);
  }
  mean /= count;
  mean_log /= count;
  const float flatness = mean > 0 ? static_cast<float>(std::exp(mean_log) / (mean + 1e-3)) : 1.f;

  std::vector<char> peaks(MusicDetector::kBins, 0);
  int found = 0, kept = 0;
  for (int k = 4; k + 1 < MusicDetector::kBins; ++k) {
    if (power[k] > power[k - 1] && power[k] >= power[k + 1] && power[k] > 10.0 * mean) {
      peaks[k] = 1;
      ++found;
      if (d->prev_peaks[k] || d->prev_peaks[k - 1] || d->prev_peaks[k + 1]) ++kept;
    }
  }
  const float stay = found ? static_cast<float>(kept) / found : 0.f;
  d->prev_peaks.swap(peaks);

  // About a second of memory.
  d->stability += (stay - d->stability) / 25.f;
  d->peakiness += ((1.f - std::min(flatness, 1.f)) - d->peakiness) / 25.f;
  const float raw_music = std::min(1.f, std::max(0.f, (d->stability * d->peakiness - 0.3f) / 0.55f));
  d->music += 0.2f * (raw_music - d->music);

  const float rms = static_cast<float>(std::sqrt(energy / n));
  const float level_db = 20.f * std::log10(rms / 32768.f + 1e-9f);
  d->floor_db = std::min(level_db, d->floor_db + 0.02f);
  const float zcr = static_cast<float>(crossings) / n;
  float raw_activity = std::min(1.f, std::max(0.f, (level_db - d->floor_db - 6.f) / 12.f));
  if (zcr > 0.35f) raw_activity *= 0.5f;  // noise-like
  d->activity += 0.3f * (raw_activity - d->activity);
}

}  // namespace

int MusicDetector_Create(MusicDetector** out) {
  if (out == nullptr) return -1;
  *out = new (std::nothrow) MusicDetector();
  return *out ? 0 : -1;
}

int MusicDetector_Free(MusicDetector* inst) {
  if (inst == nullptr) return -1;
  delete inst;
  return 0;
}

int MusicDetector_Init(MusicDetector* d, int32_t rate) {
  if (d == nullptr || (rate != 16000 && rate != 32000 && rate != 48000)) return -1;
  if (d->initialised && d->sample_rate == rate) return 0;
  d->initialised = 0;
  d->sample_rate = rate;
  d->cos_table.resize(MusicDetector::kPoints);
  d->sin_table.resize(MusicDetector::kPoints);
  for (int i = 0; i < MusicDetector::kPoints; ++i) {
    d->cos_table[i] = std::cos(2 * kPi * i / MusicDetector::kPoints);
    d->sin_table[i] = std::sin(2 * kPi * i / MusicDetector::kPoints);
  }
  d->window.resize(2 * MusicDetector::kFrame);
  for (int i = 0; i < 2 * MusicDetector::kFrame; ++i)
    d->window[i] = 0.5f - 0.5f * std::cos(2 * kPi * (i + 0.5f) / (2 * MusicDetector::kFrame));
  d->Reset();
  d->initialised = 1;
  return 0;
}

int MusicDetector_Process(MusicDetector* d, const int16_t* pcm, int16_t samples, float* music_prob,
                          float* activity_prob) {
  if (d == nullptr || !d->initialised || pcm == nullptr) return -1;
  const int factor = d->sample_rate / 16000;
  const int frame = MusicDetector::kFrame * factor;
  float x[MusicDetector::kFrame];
  for (int start = 0; start + frame <= samples; start += frame) {
    // Higher rates are averaged down to 16 kHz first.
    for (int i = 0; i < MusicDetector::kFrame; ++i) {
      float s = 0;
      for (int j = 0; j < factor; ++j) s += pcm[start + i * factor + j];
      x[i] = s / factor;
    }
    AnalyseFrame(d, x);
  }
  if (music_prob) *music_prob = d->music;
  if (activity_prob) *activity_prob = d->activity;
  return 0;
}
