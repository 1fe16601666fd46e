#include "tone_remover.h"

#include <algorithm>
#include <cmath>

#include "audio_buffer.h"
#include "common_audio/signal_processing/include/audio_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

ToneRemover::ToneRemover() {}

void ToneRemover::SetNotch(Filter* f, float frequency) const {
  const double w = frequency / (rate_ / 2.0);
  const double bandwidth = w / bandwidth_divisor_;
  const double k = 1.0 / (std::tan(bandwidth * M_PI / 2) + 1);
  f->frequency = frequency;
  f->g = static_cast<float>(k);
  f->c = static_cast<float>(-2 * std::cos(M_PI * w));
  f->e = static_cast<float>(-2 * k * std::cos(M_PI * w));
  f->h = static_cast<float>(2 * k - 1);
}

bool ToneRemover::harmonic_bit() const { return harmonic_history_[(frame_ + 255) % 256]; }

int ToneRemover::Analyze(const std::vector<float>& s) {
  if (peak_history_.empty()) {
    bins_ = static_cast<int>(s.size());
    peak_history_.assign(bins_, {});
    presence_history_.assign(bins_, {});
  }
  const int f = frame_ % 256;
  const int n = std::min<int>(bins_, static_cast<int>(s.size()));
  bool tone_frame = false;
  if (n > 5) {
    for (int i = 3; i <= n - 3; ++i) {
      peak_history_[i][f] = s[i] > peak_threshold_ && s[i] > neighbour_factor_ * s[i + 2];
      presence_history_[i][f] = s[i] > presence_threshold_;
      if (peak_history_[i].all() && s[i] > s[i - 1] && s[i] > s[i + 1]) {
        const float d = s[i - 1] + s[i + 1] - 2 * s[i];
        const float p = std::fabs(d) < 0.0001f ? i : i - 0.5f * (s[i + 1] - s[i - 1]) / d;
        const float freq = (rate_ / 2.0f) * p / (n - 1);
        auto it = filters_.find(i);
        if (it == filters_.end()) {
          Trace::Add(kTraceInfo, kTraceAudioProcessing, -1,
                     "[Tone] Tone signal found at frequency = %fHz", freq);
          Filter entry;
          SetNotch(&entry, freq);
          entry.sections.resize(2);
          filters_[i] = entry;
        } else if (std::fabs(it->second.frequency - freq) > retune_hz_) {
          SetNotch(&it->second, freq);  // the states stay
        }
        tone_frame = true;
      }
      if (presence_history_[i].none()) {
        auto it = filters_.find(i);
        if (it != filters_.end()) {
          Trace::Add(kTraceInfo, kTraceAudioProcessing, -1,
                     "[Tone] Tone signal collapses at frequency = %fHz", it->second.frequency);
          filters_.erase(it);
        }
      }
    }
  }
  if (tone_frame) ++tone_frames_;

  bool pair = false;
  if (filters_.size() > 1) {
    const int b = filters_.begin()->first;
    for (const auto& kv : filters_) {
      const int k = kv.first;
      if (k == b || k == kLowPassKey) continue;
      const float r = static_cast<float>(k) / b;
      if (std::fabs(r - std::floor(r + 0.5f)) < 0.1f) pair = true;
    }
  }
  harmonic_history_[f] = pair;
  if (harmonic_history_.all() && filters_.count(kLowPassKey) == 0) {
    Trace::Add(kTraceInfo, kTraceAudioProcessing, -1,
               "[Tone] Too many harmonic tones, lowpass filter kicks in");
    Filter lp;
    lp.frequency = 0;
    lp.g = 0.7300274968147278f;
    lp.e = 1.3847023248672485f;
    lp.h = 0.5471006631851196f;
    lp.c = 1.9929653406143188f;
    lp.sections.resize(1);
    filters_[kLowPassKey] = lp;
  }
  if (harmonic_history_.none() && filters_.count(kLowPassKey) != 0) {
    Trace::Add(kTraceInfo, kTraceAudioProcessing, -1, "[Tone] Lowpass filter released");
    filters_.erase(kLowPassKey);
  }
  frame_ = (frame_ + 1) % 256;
  if (++window_frames_ >= window_) {
    tone_present_ = tone_frames_ >= min_tone_frames_;
    window_frames_ = tone_frames_ = 0;
  }
  return 0;
}

int ToneRemover::Apply(AudioBuffer* audio) {
  int16_t* low = audio->low_pass_split_data(0);
  const int n = audio->samples_per_split_channel();
  std::vector<float> x(low, low + n);
  for (auto& kv : filters_) {
    Filter& fl = kv.second;
    for (Section& st : fl.sections) {
      for (int i = 0; i < n; ++i) {
        const float in = x[i];
        const float y = (in + fl.c * st.x1 + st.x2) * fl.g - fl.e * st.y1 - fl.h * st.y2;
        st.x2 = st.x1;
        st.x1 = in;
        st.y2 = st.y1;
        st.y1 = y;
        x[i] = y;
      }
      RoundFloatS16(x.data(), n, low);
      for (int i = 0; i < n; ++i) x[i] = low[i];
    }
  }
  if (harmonic_history_.all()) {
    if (log_counter_++ % log_interval_ == 0) {
      Trace::Add(kTraceInfo, kTraceAudioProcessing, -1,
                 "Harmonic tones detected, zeros high band components");
    }
    int16_t* high = audio->high_pass_split_data(0);
    int16_t* extra = audio->extra_pass_split_data(0);
    if (high != low) std::fill(high, high + n, 0);
    if (extra != low && extra != high) std::fill(extra, extra + n, 0);
  }
  return 0;
}

}  // namespace TavroRTC
