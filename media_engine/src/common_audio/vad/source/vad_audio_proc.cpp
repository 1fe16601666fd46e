#include "common_audio/vad/include/vad_audio_proc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common_audio/signal_processing/include/real_dft.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

const float kHighPassNumerator[3] = {0.974827f, -1.949650f, 0.974827f};
const float kHighPassDenominator[3] = {1.0f, -1.971999f, 0.972457f};

const double kCorrelationWeights[17] = {1.0,      0.985,    0.970225, 0.955672, 0.941337,
                                        0.927217, 0.913308, 0.899609, 0.886115, 0.872823,
                                        0.85973,  0.846834, 0.834132, 0.82162,  0.809296,
                                        0.797156, 0.785199};

constexpr size_t kLpcWindowLength = 240;
constexpr float kFrequencyResolution = 31.25f;

// sin(pi i / 239) rounded to 8 decimals.
struct LpcWindow {
  double w[kLpcWindowLength];
  LpcWindow() {
    const double kPi = 3.14159265358979323846;
    for (size_t i = 0; i < kLpcWindowLength; ++i) {
      w[i] = std::round(std::sin(kPi * i / 239.0) * 1e8) / 1e8;
    }
  }
};
const LpcWindow& Window() {
  static const LpcWindow window;
  return window;
}

}  // namespace

VadAudioProc::VadAudioProc()
    : pitch_analysis_handle_(new PitchEstimatorState()),
      pre_filter_handle_(new BandSplitState()),
      high_pass_filter_(PoleZeroFilter::Create(kHighPassNumerator, 2, kHighPassDenominator, 2)) {
  ResetBandSplitState(pre_filter_handle_.get());
  ResetPitchEstimator(pitch_analysis_handle_.get());
}

VadAudioProc::~VadAudioProc() = default;

void VadAudioProc::Rms(double* rms, size_t length_rms) {
  TAVRO_CHECK_GE(length_rms, kSubframes);
  size_t offset = kPastSamples;
  for (size_t i = 0; i < kSubframes; ++i) {
    double sum = 0.0;
    for (size_t n = 0; n < kSubframe; ++n, ++offset) {
      sum += audio_buffer_[offset] * audio_buffer_[offset];
    }
    rms[i] = std::sqrt(sum / kSubframe);
  }
}

int VadAudioProc::ExtractFeatures(const int16_t* frame, size_t length, double activity_level,
                                  AudioFeatures* features) {
  features->num_frames = 0;
  if (length != kSubframe || frame == nullptr) return -1;
  if (high_pass_filter_ == nullptr ||
      high_pass_filter_->Filter(frame, kSubframe, &audio_buffer_[num_buffer_samples_]) != 0) {
    return -1;
  }
  num_buffer_samples_ += kSubframe;
  if (num_buffer_samples_ < kBufferLength) return 0;
  TAVRO_CHECK_EQ(num_buffer_samples_, kBufferLength);
  features->num_frames = kSubframes;
  features->silence = false;

  Rms(features->rms, AudioFeatures::kSlots);
  if (activity_level > 10) {
    const double mean = (features->rms[0] + features->rms[1] + features->rms[2]) / 3.0;
    if (!level_set_) {
      mean_level_ = mean;
      level_set_ = true;
    } else if (mean > mean_level_) {
      mean_level_ = 0.9 * mean_level_ + (1 - 0.9) * mean;
    } else if (mean_level_ < 1.5 * mean) {
      mean_level_ = 0.995 * mean_level_ + (1 - 0.995) * mean;
    } else {
      mean_level_ = 0.999 * mean_level_ + (1 - 0.999) * mean;
    }
  }
  const double threshold = std::max(200.0, 0.2 * mean_level_);
  for (size_t i = 0; i < kSubframes; ++i) {
    if (features->rms[i] < threshold) features->silence = true;
  }
  if (!features->silence) {
    PitchAnalysis(features->log_pitch_gain, features->pitch_lag_hz, AudioFeatures::kSlots);
    FindFirstSpectralPeaks(features->spectral_peak, AudioFeatures::kSlots);
  }
  std::memmove(audio_buffer_, &audio_buffer_[kBufferLength - kPastSamples],
               sizeof(float) * kPastSamples);
  num_buffer_samples_ = kPastSamples;
  return 0;
}

void VadAudioProc::PitchAnalysis(double* log_pitch_gains, double* pitch_lags_hz,
                                 size_t length) {
  TAVRO_CHECK_GE(length, kSubframes);
  float lower[kPitchFrameLength], upper[kPitchFrameLength];
  double lower_la[kPitchFrameLength], upper_la[kPitchFrameLength];
  SplitBandsWithLookahead(&audio_buffer_[kPastSamples], lower, upper, lower_la, upper_la,
                          pre_filter_handle_.get());
  double out[kPitchFrameLength + kPitchLookahead];
  double lags[kPitchSubframes], gains[kPitchSubframes];
  EstimatePitch(lower_la, out, pitch_analysis_handle_.get(), lags, gains);
  for (int i = 0; i < kPitchSubframes; ++i) gains[i] = std::log(gains[i] + 1e-12);
  log_pitch_gains[0] = (1.0 / 6) * log_old_gain_ + (5.0 / 6) * gains[0];
  log_pitch_gains[1] = (5.0 / 6) * gains[1] + (1.0 / 6) * gains[2];
  log_pitch_gains[2] = 0.5 * gains[2] + 0.5 * gains[3];
  log_old_gain_ = gains[3];
  pitch_lags_hz[0] = (1.0 / 6) * old_lag_ + (5.0 / 6) * lags[0];
  pitch_lags_hz[1] = (5.0 / 6) * lags[1] + (1.0 / 6) * lags[2];
  pitch_lags_hz[2] = 0.5 * lags[2] + 0.5 * lags[3];
  old_lag_ = lags[3];
  for (size_t i = 0; i < kSubframes; ++i) pitch_lags_hz[i] = 8000.0 / pitch_lags_hz[i];
}

void VadAudioProc::SubframeCorrelation(double* corr, size_t length_corr,
                                       size_t subframe_index) {
  TAVRO_CHECK_GE(length_corr, kLpcOrder + 1);
  double windowed[kLpcWindowLength];
  const size_t offset = subframe_index * kSubframe;
  for (size_t n = 0; n < kLpcWindowLength; ++n) {
    windowed[n] = audio_buffer_[offset + n] * Window().w[n];
  }
  AutoCorrelationFloat(corr, windowed, kLpcWindowLength, kLpcOrder);
}

void VadAudioProc::GetLpcPolynomials(double* lpc, size_t length_lpc) {
  TAVRO_CHECK_GE(length_lpc, kSubframes * (kLpcOrder + 1));
  double corr[kLpcOrder + 1];
  double reflection[kLpcOrder];
  for (size_t i = 0; i < kSubframes; ++i) {
    SubframeCorrelation(corr, kLpcOrder + 1, i);
    corr[0] *= 1.0001;
    for (size_t k = 0; k <= kLpcOrder; ++k) corr[k] *= kCorrelationWeights[k];
    LevinsonDurbinFloat(&lpc[i * (kLpcOrder + 1)], reflection, corr, kLpcOrder);
  }
}

void VadAudioProc::FindFirstSpectralPeaks(double* f_peak, size_t length_f_peak) {
  TAVRO_CHECK_GE(length_f_peak, kSubframes);
  double lpc[kSubframes * (kLpcOrder + 1)];
  GetLpcPolynomials(lpc, kSubframes * (kLpcOrder + 1));
  for (size_t i = 0; i < kSubframes; ++i) {
    float data[kDftSize] = {};
    for (size_t k = 0; k <= kLpcOrder; ++k) data[k] = static_cast<float>(lpc[i * (kLpcOrder + 1) + k]);
    RealDft(kDftSize, 1, data, ip_, w_fft_);
    auto power = [&](size_t bin) -> float {
      if (bin == 0) return data[0] * data[0];
      if (bin == kDftSize / 2) return data[1] * data[1];
      return data[2 * bin] * data[2 * bin] + data[2 * bin + 1] * data[2 * bin + 1];
    };
    f_peak[i] = 0.0;
    bool found = false;
    for (size_t n = 2; n < kDftSize / 2; ++n) {
      const float prev = power(n - 2);
      const float curr = power(n - 1);
      const float next = power(n);
      if (curr < prev && curr < next) {
        float delta = -(1.0f / next - 1.0f / prev) * 0.5f /
                      (1.0f / prev + 1.0f / next - 2.0f / curr);
        delta = std::max(-0.999f, std::min(0.999f, delta));
        f_peak[i] = (static_cast<float>(n - 1) + delta) * kFrequencyResolution;
        found = true;
        break;
      }
    }
    if (!found) {
      const float last = power(kDftSize / 2 - 1);
      f_peak[i] = (last < power(kDftSize / 2 - 2) && last < power(kDftSize / 2)) ? 8000.0 : 0.0;
    }
  }
}

}  // namespace TavroRTC
