#include "preemptive_expand.h"

#include <algorithm>
#include <cassert>

namespace TavroRTC {

TimeStretch::ReturnCodes PreemptiveExpand::Process(const int16_t* input, size_t input_length,
                                                   size_t old_data_length,
                                                   AudioMultiVector* output,
                                                   int16_t* length_change_samples) {
  old_data_length_per_channel_ = static_cast<int>(old_data_length);
  if (num_channels_ == 0 ||
      input_length / num_channels_ < static_cast<size_t>(239 * fs_mult_) ||
      static_cast<int64_t>(old_data_length) >=
          static_cast<int64_t>(input_length / num_channels_) - overlap_samples_) {
    output->PushBackInterleaved(input, input_length);
    return kError;
  }
  return TimeStretch::Process(input, input_length, output, length_change_samples);
}

void PreemptiveExpand::SetParametersForPassiveSpeech(size_t input_length,
                                                     int16_t* best_correlation,
                                                     int* peak_index) const {
  *best_correlation = 0;
  // The repeated period must lie within the unplayed part.
  *peak_index = std::min(*peak_index,
                         static_cast<int>(input_length) - old_data_length_per_channel_);
}

TimeStretch::ReturnCodes PreemptiveExpand::CheckCriteriaAndStretch(
    const int16_t* input, size_t input_length, size_t peak_index, int16_t best_correlation,
    bool active_speech, AudioMultiVector* output) const {
  assert(old_data_length_per_channel_ >= 0);
  const int fs_mult_120 = fs_mult_ * 120;
  if (active_speech && (best_correlation <= kCorrelationThreshold ||
                        old_data_length_per_channel_ > fs_mult_120)) {
    output->PushBackInterleaved(input, input_length);
    return kNoStretch;
  }
  const size_t kept = static_cast<size_t>(std::max(old_data_length_per_channel_, fs_mult_120));
  output->PushBackInterleaved(input, (kept + peak_index) * num_channels_);
  AudioMultiVector temp(num_channels_);
  temp.PushBackInterleaved(&input[(kept - peak_index) * num_channels_],
                           peak_index * num_channels_);
  output->CrossFade(temp, peak_index);
  output->PushBackInterleaved(&input[kept * num_channels_], input_length - kept * num_channels_);
  return active_speech ? kSuccess : kSuccessLowEnergy;
}

PreemptiveExpand* PreemptiveExpandFactory::Create(int sample_rate_hz, size_t num_channels,
                                                  const BackgroundNoise& background_noise,
                                                  int overlap_samples) const {
  return new PreemptiveExpand(sample_rate_hz, num_channels, background_noise, overlap_samples);
}

}  // namespace TavroRTC
