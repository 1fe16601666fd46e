// Feature extraction of the pitch-based detector: per 30 ms of 16 kHz audio
// (three 10 ms chunks), the RMS, log pitch gain, pitch frequency and first
// spectral peak of the LPC envelope of each 10 ms subframe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common_audio/vad/include/pitch_analysis.h"
#include "common_audio/vad/include/pole_zero_filter.h"

namespace TavroRTC {

struct AudioFeatures {
  static constexpr size_t kSlots = 4;
  double log_pitch_gain[kSlots];
  double pitch_lag_hz[kSlots];
  double spectral_peak[kSlots];
  double rms[kSlots];
  size_t num_frames;
  bool silence;
};

class VadAudioProc {
 public:
  static constexpr int kSampleRateHz = 16000;
  static constexpr size_t kSubframe = 160;
  static constexpr size_t kPastSamples = 80;
  static constexpr size_t kBufferLength = 560;
  static constexpr size_t kSubframes = 3;
  static constexpr size_t kLpcOrder = 16;
  static constexpr size_t kDftSize = 512;

  VadAudioProc();
  ~VadAudioProc();

  // 160 samples per call; every third call fills three frames. 0 or -1.
  int ExtractFeatures(const int16_t* frame, size_t length, double activity_level,
                      AudioFeatures* features);

 private:
  void PitchAnalysis(double* log_pitch_gains, double* pitch_lags_hz, size_t length);
  void SubframeCorrelation(double* corr, size_t length_corr, size_t subframe_index);
  void GetLpcPolynomials(double* lpc, size_t length_lpc);
  void FindFirstSpectralPeaks(double* f_peak, size_t length_f_peak);
  void Rms(double* rms, size_t length_rms);

  size_t ip_[2 + 16] = {};
  float w_fft_[kDftSize / 2] = {};
  float audio_buffer_[kBufferLength] = {};
  size_t num_buffer_samples_ = kPastSamples;
  double log_old_gain_ = -2.0;
  double old_lag_ = 50.0;
  double mean_level_ = 0.0;
  bool level_set_ = false;
  std::unique_ptr<PitchEstimatorState> pitch_analysis_handle_;
  std::unique_ptr<BandSplitState> pre_filter_handle_;
  std::unique_ptr<PoleZeroFilter> high_pass_filter_;
};

}  // namespace TavroRTC
