// Shortens a decoded block by one pitch period (cross-faded), to bring the
// jitter buffer's delay down.
#pragma once

#include "time_stretch.h"

namespace TavroRTC {

class Accelerate : public TimeStretch {
 public:
  Accelerate(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise)
      : TimeStretch(sample_rate_hz, num_channels, background_noise) {}

  // input: interleaved, input_length values; the result is appended to output.
  ReturnCodes Process(const int16_t* input, size_t input_length, AudioMultiVector* output,
                      int16_t* length_change_samples);
  // -1 for a value above 14746 (the old one stays).
  int SetCorrelationThreshold(int16_t threshold);
  int16_t correlation_threshold() const { return correlation_threshold_; }

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     int* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                      size_t peak_index, int16_t best_correlation,
                                      bool active_speech,
                                      AudioMultiVector* output) const override;

 private:
  int16_t correlation_threshold_ = kCorrelationThreshold;
};

class AccelerateFactory {
 public:
  AccelerateFactory() = default;
  virtual ~AccelerateFactory() = default;
  virtual Accelerate* Create(int sample_rate_hz, size_t num_channels,
                             const BackgroundNoise& background_noise) const;
};

}  // namespace TavroRTC
