#include "time_stretch.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <vector>

#include "background_noise.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "dsp_helper.h"

namespace TavroRTC {
namespace {

int32_t Dot(const int16_t* a, const int16_t* b, size_t length, int shift) {
  int64_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += (a[i] * b[i]) >> shift;
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, sum)));
}

}  // namespace

TimeStretch::TimeStretch(int sample_rate_hz, size_t num_channels,
                         const BackgroundNoise& background_noise)
    : sample_rate_hz_(sample_rate_hz),
      fs_mult_(sample_rate_hz / 8000),
      num_channels_(num_channels),
      background_noise_(background_noise) {
  assert(sample_rate_hz_ == 8000 || sample_rate_hz_ == 16000 || sample_rate_hz_ == 32000 ||
         sample_rate_hz_ == 48000);
  assert(num_channels_ > 0);
}

TimeStretch::ReturnCodes TimeStretch::Process(const int16_t* input, size_t input_length,
                                              AudioMultiVector* output,
                                              int16_t* length_change_samples) {
  const int fs_mult_120 = fs_mult_ * 120;
  const size_t signal_len = input_length / num_channels_;
  std::vector<int16_t> copy;
  const int16_t* signal = input;
  if (num_channels_ > 1) {
    copy.resize(signal_len);
    for (size_t i = 0; i < signal_len; ++i) copy[i] = input[i * num_channels_ + master_channel_];
    signal = copy.data();
  }

  int max_value = 0;
  for (size_t i = 0; i < signal_len; ++i) {
    max_value = std::max(max_value, std::abs(static_cast<int>(signal[i])));
  }
  max_input_value_ = static_cast<int16_t>(std::min(max_value, 32767));

  DspHelper::DownsampleTo4kHz(signal, signal_len, kDownsampledLen, sample_rate_hz_, true,
                              downsampled_input_);
  AutoCorrelation();

  size_t peak = 0;
  int16_t peak_value = 0;
  DspHelper::PeakDetection(auto_correlation_, kCorrelationLen, 1, fs_mult_, &peak, &peak_value);
  int peak_index = static_cast<int>(peak);
  assert(peak_index >= 0 && peak_index <= (2 * kCorrelationLen - 1) * fs_mult_);
  peak_index += kMinLag * fs_mult_ * 2;
  assert(peak_index >= 20 * fs_mult_);
  assert(peak_index <= 20 * fs_mult_ + (2 * kCorrelationLen - 1) * fs_mult_);

  const int max_sq = max_input_value_ * max_input_value_;
  const int scaling =
      max_input_value_ == 0 ? 31 : std::max(0, 31 - NormW32(max_sq) - NormW32(peak_index));
  const int16_t* vec1 = &signal[fs_mult_120 - peak_index];
  const int16_t* vec2 = &signal[fs_mult_120];
  const int32_t vec1_energy = Dot(vec1, vec1, peak_index, scaling);
  const int32_t vec2_energy = Dot(vec2, vec2, peak_index, scaling);
  int32_t cross_corr = Dot(vec1, vec2, peak_index, scaling);

  const bool active_speech = SpeechDetection(vec1_energy, vec2_energy, peak_index, scaling);
  int16_t best_correlation = 0;
  if (!active_speech) {
    SetParametersForPassiveSpeech(signal_len, &best_correlation, &peak_index);
  } else {
    int e1 = vec1_energy == 0 ? 16 : std::max(0, 16 - NormW32(vec1_energy));
    const int e2 = vec2_energy == 0 ? 16 : std::max(0, 16 - NormW32(vec2_energy));
    if ((e1 + e2) & 1) e1 += 1;
    const int32_t product = static_cast<int32_t>(static_cast<int16_t>(vec1_energy >> e1)) *
                            static_cast<int16_t>(vec2_energy >> e2);
    const int32_t sqrt_product = TavroRtcSpl_IntegerSquareRoot(std::max(0, product));
    // An anti-correlated period is no match: its correlation counts as 0.
    const int shift = 14 - (e1 + e2) / 2;
    const int64_t magnitude = std::max<int32_t>(0, cross_corr);
    const int64_t scaled = shift >= 0 ? magnitude << shift : magnitude >> -shift;
    cross_corr = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, scaled));
    if (sqrt_product > 0) {
      const int16_t c = static_cast<int16_t>(TavroRtcSpl_DivideW32ByW16(
          cross_corr, static_cast<int16_t>(std::min<int32_t>(sqrt_product, 32767))));
      best_correlation = std::min<int16_t>(16384, c);
    }
  }

  const ReturnCodes result =
      CheckCriteriaAndStretch(input, input_length, static_cast<size_t>(peak_index),
                              best_correlation, active_speech, output);
  *length_change_samples = (result == kSuccess || result == kSuccessLowEnergy)
                               ? static_cast<int16_t>(peak_index)
                               : 0;
  return result;
}

void TimeStretch::AutoCorrelation() {
  const int scaling = max_input_value_ == 0
                          ? 6
                          : std::max(0, 6 - NormW32(max_input_value_ * max_input_value_));
  int32_t values[kCorrelationLen];
  int32_t largest = 0;
  for (int k = 0; k < kCorrelationLen; ++k) {
    values[k] = Dot(&downsampled_input_[kMaxLag], &downsampled_input_[kMaxLag - kMinLag - k],
                    kCorrelationLen, scaling);
    largest = std::max(largest, values[k] == INT32_MIN ? INT32_MAX : std::abs(values[k]));
  }
  const int shift = largest == 0 ? 17 : std::max(0, 17 - NormW32(largest));
  for (int k = 0; k < kCorrelationLen; ++k) {
    auto_correlation_[k] = static_cast<int16_t>(values[k] >> shift);
  }
  auto_correlation_[kCorrelationLen] = 0;
}

bool TimeStretch::SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, int peak_index,
                                  int scaling) const {
  int32_t left_side =
      static_cast<int32_t>((static_cast<int64_t>(vec1_energy) + vec2_energy) / 16);
  int32_t right_side = background_noise_.initialized()
                           ? background_noise_.Energy(master_channel_)
                           : 75000;
  const int right_scale = right_side == 0 ? 16 : std::max(0, 16 - NormW32(right_side));
  right_side = peak_index * (right_side >> right_scale);
  left_side >>= right_scale;
  const int norm_left = NormW32(left_side);
  if (norm_left < 2 * scaling) {
    right_side >>= std::min(31, 2 * scaling - norm_left);
    left_side <<= norm_left;
  } else {
    left_side <<= 2 * scaling;
  }
  return left_side > right_side;
}

}  // namespace TavroRTC
