// Base of the time-scale operations: finds the pitch period of a decoded
// block on a 4 kHz copy of its first channel and decides whether it is
// active speech; the derived classes cut or repeat one period.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_multi_vector.h"

namespace TavroRTC {

class BackgroundNoise;

class TimeStretch {
 public:
  enum ReturnCodes { kSuccess = 0, kSuccessLowEnergy = 1, kNoStretch = 2, kError = -1 };

  TimeStretch(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise);
  virtual ~TimeStretch() = default;
  TimeStretch(const TimeStretch&) = delete;
  TimeStretch& operator=(const TimeStretch&) = delete;

 protected:
  static constexpr int kCorrelationLen = 50;
  static constexpr int kLogCorrelationLen = 6;
  static constexpr int kMinLag = 10;
  static constexpr int kMaxLag = 60;
  static constexpr int kDownsampledLen = kCorrelationLen + kMaxLag;  // 110
  static constexpr int kCorrelationThreshold = 14746;                // 0.9 in Q14

  ReturnCodes Process(const int16_t* input, size_t input_length, AudioMultiVector* output,
                      int16_t* length_change_samples);
  virtual void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                             int* peak_index) const = 0;
  virtual ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                              size_t peak_index, int16_t best_correlation,
                                              bool active_speech,
                                              AudioMultiVector* output) const = 0;

  const int sample_rate_hz_;
  const int fs_mult_;
  const size_t num_channels_;
  const size_t master_channel_ = 0;
  const BackgroundNoise& background_noise_;
  int16_t max_input_value_ = 0;
  int16_t downsampled_input_[kDownsampledLen] = {};
  // One more than the lags: a single-peak search reads one past them.
  int16_t auto_correlation_[kCorrelationLen + 1] = {};

 private:
  void AutoCorrelation();
  bool SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, int peak_index,
                       int scaling) const;
};

}  // namespace TavroRTC
