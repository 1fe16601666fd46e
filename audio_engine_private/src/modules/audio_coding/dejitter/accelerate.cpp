#include "accelerate.h"

#include <cassert>

namespace TavroRTC {

TimeStretch::ReturnCodes Accelerate::Process(const int16_t* input, size_t input_length,
                                             AudioMultiVector* output,
                                             int16_t* length_change_samples) {
  if (num_channels_ == 0 ||
      input_length / num_channels_ < static_cast<size_t>(239 * fs_mult_)) {
    output->PushBackInterleaved(input, input_length);  // too short to find a period
    return kError;
  }
  return TimeStretch::Process(input, input_length, output, length_change_samples);
}

int Accelerate::SetCorrelationThreshold(int16_t threshold) {
  if (static_cast<uint16_t>(threshold) > kCorrelationThreshold) return -1;
  correlation_threshold_ = threshold;
  return 0;
}

void Accelerate::SetParametersForPassiveSpeech(size_t, int16_t* best_correlation,
                                               int*) const {
  *best_correlation = 0;
}

TimeStretch::ReturnCodes Accelerate::CheckCriteriaAndStretch(
    const int16_t* input, size_t input_length, size_t peak_index, int16_t best_correlation,
    bool active_speech, AudioMultiVector* output) const {
  if (active_speech && best_correlation <= correlation_threshold_) {
    output->PushBackInterleaved(input, input_length);
    return kNoStretch;
  }
  const size_t fs_mult_120 = static_cast<size_t>(fs_mult_) * 120;
  assert(fs_mult_120 >= peak_index);
  output->PushBackInterleaved(input, fs_mult_120 * num_channels_);
  AudioMultiVector temp(num_channels_);
  temp.PushBackInterleaved(&input[fs_mult_120 * num_channels_], peak_index * num_channels_);
  output->CrossFade(temp, peak_index);
  const size_t rest = (fs_mult_120 + peak_index) * num_channels_;
  output->PushBackInterleaved(&input[rest], input_length - rest);
  return active_speech ? kSuccess : kSuccessLowEnergy;
}

Accelerate* AccelerateFactory::Create(int sample_rate_hz, size_t num_channels,
                                      const BackgroundNoise& background_noise) const {
  return new Accelerate(sample_rate_hz, num_channels, background_noise);
}

}  // namespace TavroRTC
