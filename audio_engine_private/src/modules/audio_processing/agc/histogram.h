// Voice-weighted loudness histogram over RMS bins, plain or over a window
// of the last updates with short voice runs removed.
#pragma once

#include <cstdint>
#include <memory>

namespace TavroRTC {

class Histogram {
 public:
  static constexpr int kHistSize = 77;

  Histogram();
  explicit Histogram(int window_size);
  // Null for a negative window.
  static Histogram* Create();
  static Histogram* Create(int window_size);
  ~Histogram();

  void AddSample(double rms, double activity_probability);
  double MeanRms() const;
  // Sum of the Q10 speech probabilities, / 1024.
  double SpeechContent() const { return audio_content_q10_ / 1024.0; }
  void Clear();
  int num_updates() const { return num_updates_; }
  static int GetBinIndex(double rms);
  static double BinCenter(int bin);

 private:
  void InsertNewestEntry(int activity_prob_q10, int hist_index);
  void RemoveOldestEntry();
  void RemoveTransient();

  int num_updates_;
  int64_t audio_content_q10_;
  int64_t bin_count_q10_[kHistSize];
  std::unique_ptr<int[]> activity_probability_;
  std::unique_ptr<int[]> hist_bin_index_;
  int buffer_index_;
  bool buffer_is_full_;
  int len_circular_buffer_;
  int len_high_activity_;
};

}  // namespace TavroRTC
