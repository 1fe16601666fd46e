#include "audio_buffer.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

void StereoToMono(const int16_t* left, const int16_t* right, int16_t* out, int samples) {
  TAVRO_CHECK(left != __null && right != __null && out != __null);
  for (int i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>((static_cast<int32_t>(left[i]) + right[i]) >> 1);
  }
}

AudioBuffer::AudioBuffer(int max_num_channels, int samples_per_channel)
    : max_num_channels_(max_num_channels),
      num_channels_(0),
      num_mixed_channels_(0),
      num_mixed_low_pass_channels_(0),
      data_was_mixed_(false),
      samples_per_channel_(samples_per_channel),
      samples_per_split_channel_(samples_per_channel),
      reference_copied_(false),
      activity_(AudioFrame::kVadUnknown),
      is_muted_(false),
      data_(nullptr) {
  if (max_num_channels_ > 1) {
    channels_.reset(new AudioChannel[max_num_channels_]());
    mixed_channels_.reset(new AudioChannel[max_num_channels_]());
    mixed_low_pass_channels_.reset(new AudioChannel[max_num_channels_]());
  }
  if (samples_per_channel_ == 320 || samples_per_channel_ == kSamplesPer48kHzChannel) {
    split_channels_.reset(new SplitAudioChannel[max_num_channels_ > 0 ? max_num_channels_ : 1]());
    samples_per_split_channel_ = kSamplesPerBand;
  }
}

AudioBuffer::~AudioBuffer() = default;

int16_t* AudioBuffer::data(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_channels_);
  if (data_ != nullptr) return data_;
  return channels_[channel].data;
}

SplitAudioChannel* AudioBuffer::split(int channel) const {
  TAVRO_CHECK(split_channels_ != nullptr);
  return &split_channels_[channel];
}

int16_t* AudioBuffer::low_pass_split_data(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_channels_);
  if (split_channels_ == nullptr) return data(channel);
  return split_channels_[channel].low_pass_data;
}

int16_t* AudioBuffer::high_pass_split_data(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_channels_);
  if (split_channels_ == nullptr) return nullptr;
  return split_channels_[channel].high_pass_data;
}

int16_t* AudioBuffer::extra_pass_split_data(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_channels_);
  if (split_channels_ == nullptr) return data(channel);
  return split_channels_[channel].extra_pass_data;
}

int16_t* AudioBuffer::mixed_data(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_mixed_channels_);
  return mixed_channels_[channel].data;
}

int16_t* AudioBuffer::mixed_low_pass_data(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_mixed_low_pass_channels_);
  return mixed_low_pass_channels_[channel].data;
}

int32_t* AudioBuffer::analysis_filter_state1(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_channels_);
  return split(channel)->analysis_filter_state1;
}

int32_t* AudioBuffer::analysis_filter_state2(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_channels_);
  return split(channel)->analysis_filter_state2;
}

int32_t* AudioBuffer::synthesis_filter_state1(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_channels_);
  return split(channel)->synthesis_filter_state1;
}

int32_t* AudioBuffer::synthesis_filter_state2(int channel) const {
  TAVRO_CHECK(channel >= 0 && channel < num_channels_);
  return split(channel)->synthesis_filter_state2;
}

void AudioBuffer::DeinterleaveFrom(AudioFrame* frame) {
  TAVRO_CHECK(frame->num_channels_ <= max_num_channels_);
  TAVRO_CHECK((frame->samples_per_channel_ == samples_per_channel_) ||
              (frame->samples_per_channel_ == kSamplesPer48kHzChannel));
  num_channels_ = frame->num_channels_;
  data_was_mixed_ = false;
  reference_copied_ = false;
  num_mixed_channels_ = 0;
  num_mixed_low_pass_channels_ = 0;
  activity_ = frame->vad_activity_;
  is_muted_ = frame->energy_ == 0;

  if (num_channels_ == 1) {
    data_ = frame->data_;
    return;
  }
  data_ = nullptr;
  for (int c = 0; c < num_channels_; ++c) {
    int16_t* dst = channels_[c].data;
    const int16_t* src = frame->data_ + c;
    for (int j = 0; j < samples_per_channel_; ++j) dst[j] = src[j * num_channels_];
  }
}

void AudioBuffer::InterleaveTo(AudioFrame* frame, bool data_changed) const {
  TAVRO_CHECK(frame->num_channels_ == num_channels_);
  TAVRO_CHECK(frame->samples_per_channel_ == samples_per_channel_);
  frame->vad_activity_ = activity_;
  if (!data_changed) return;

  if (num_channels_ == 1) {
    if (data_was_mixed_) {
      std::memcpy(frame->data_, channels_[0].data, sizeof(int16_t) * samples_per_channel_);
    } else {
      TAVRO_CHECK(data_ == frame->data_);
    }
    return;
  }
  for (int c = 0; c < num_channels_; ++c) {
    const int16_t* src = channels_[c].data;
    int16_t* dst = frame->data_ + c;
    for (int j = 0; j < samples_per_channel_; ++j) dst[j * num_channels_] = src[j];
  }
}

void AudioBuffer::Mix(int num_mixed_channels) {
  TAVRO_CHECK(num_channels_ == 2);
  TAVRO_CHECK(num_mixed_channels == 1);
  StereoToMono(channels_[0].data, channels_[1].data, channels_[0].data, samples_per_channel_);
  num_channels_ = num_mixed_channels;
  data_was_mixed_ = true;
}

void AudioBuffer::CopyAndMix(int num_mixed_channels) {
  TAVRO_CHECK(num_channels_ == 2);
  TAVRO_CHECK(num_mixed_channels == 1);
  StereoToMono(channels_[0].data, channels_[1].data, mixed_channels_[0].data, samples_per_channel_);
  num_mixed_channels_ = num_mixed_channels;
}

void AudioBuffer::CopyAndMixLowPass(int num_mixed_channels) {
  TAVRO_CHECK(num_channels_ == 2);
  TAVRO_CHECK(num_mixed_channels == 1);
  StereoToMono(low_pass_split_data(0), low_pass_split_data(1), mixed_low_pass_channels_[0].data,
               samples_per_split_channel_);
  num_mixed_low_pass_channels_ = num_mixed_channels;
}

void AudioBuffer::ClearHighBands() {
  if (split_channels_ == nullptr) return;
  for (int c = 0; c < num_channels_; ++c) {
    std::memset(split_channels_[c].high_pass_data, 0, sizeof(int16_t) * samples_per_split_channel_);
  }
}

}  // namespace TavroRTC
