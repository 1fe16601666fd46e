// Lengthens a decoded block by repeating one pitch period (cross-faded)
// after the part already played, to build the jitter buffer's delay up.
#pragma once

#include "time_stretch.h"

namespace TavroRTC {

class PreemptiveExpand : public TimeStretch {
 public:
  PreemptiveExpand(int sample_rate_hz, size_t num_channels,
                   const BackgroundNoise& background_noise, int overlap_samples)
      : TimeStretch(sample_rate_hz, num_channels, background_noise),
        overlap_samples_(overlap_samples) {}

  // old_data_length: samples per channel at the start already played.
  ReturnCodes Process(const int16_t* input, size_t input_length, size_t old_data_length,
                      AudioMultiVector* output, int16_t* length_change_samples);

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     int* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                      size_t peak_index, int16_t best_correlation,
                                      bool active_speech,
                                      AudioMultiVector* output) const override;

 private:
  int old_data_length_per_channel_ = -1;
  int overlap_samples_;
};

class PreemptiveExpandFactory {
 public:
  PreemptiveExpandFactory() = default;
  virtual ~PreemptiveExpandFactory() = default;
  virtual PreemptiveExpand* Create(int sample_rate_hz, size_t num_channels,
                                   const BackgroundNoise& background_noise,
                                   int overlap_samples) const;
};

}  // namespace TavroRTC
