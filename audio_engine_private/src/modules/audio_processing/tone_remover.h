// Finds stationary pure tones in the noise suppressor's noise estimate and
// notches them out of the capture low band; a long-lasting harmonic set of
// tones switches in a low-pass and silences the upper bands.
#pragma once

#include <bitset>
#include <map>
#include <vector>

namespace TavroRTC {

class AudioBuffer;

class ToneRemover {
 public:
  ToneRemover();

  // One frame of analysis of the noise estimate (bins 0..N-1 up to half the
  // rate); returns 0.
  int Analyze(const std::vector<float>& spectrum);
  // Filters channel 0's low band in place; may clear its upper bands.
  int Apply(AudioBuffer* audio);
  bool HasTone() const { return tone_present_; }

  struct Section {
    float x2 = 0, x1 = 0, y2 = 0, y1 = 0;
  };
  struct Filter {
    float frequency = 0;
    float g = 0, e = 0, h = 0, c = 0;
    std::vector<Section> sections;
  };
  // For tests: the filters by key (a tone's bin, or the low-pass key).
  const std::map<int, Filter>& filters() const { return filters_; }
  bool harmonic() const { return harmonic_history_.all(); }
  bool harmonic_bit() const;

  static constexpr int kLowPassKey = 1023;

 private:
  void SetNotch(Filter* f, float frequency) const;

  int bins_ = 0;
  std::bitset<256> harmonic_history_;
  std::vector<std::bitset<256>> peak_history_;
  std::vector<std::bitset<256>> presence_history_;
  int frame_ = 0;
  std::map<int, Filter> filters_;
  int window_frames_ = 0;
  int tone_frames_ = 0;
  bool tone_present_ = false;
  const int rate_ = 16000;
  const float peak_threshold_ = 10000.f;
  const float presence_threshold_ = 5000.f;
  const float neighbour_factor_ = 5.f;
  const float bandwidth_divisor_ = 15.f;
  const float retune_hz_ = 5.f;
  const int window_ = 600;
  const int min_tone_frames_ = 25;
  int log_counter_ = 0;
  const int log_interval_ = 200;
};

}  // namespace TavroRTC
