// The module's working copy of one 10 ms frame: deinterleaved channels,
// 16 kHz bands for split processing and mixed-down copies.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {

constexpr int kSamplesPer48kHzChannel = 480;
constexpr int kSamplesPerBand = 160;

struct AudioChannel {
  int16_t data[kSamplesPer48kHzChannel];
};

struct SplitAudioChannel {
  int16_t low_pass_data[kSamplesPerBand];
  int16_t high_pass_data[kSamplesPerBand];
  int16_t extra_pass_data[kSamplesPerBand];
  int32_t analysis_filter_state1[6];
  int32_t analysis_filter_state2[6];
  int32_t synthesis_filter_state1[6];
  int32_t synthesis_filter_state2[6];
};

void StereoToMono(const int16_t* left, const int16_t* right, int16_t* out, int samples);

class AudioBuffer {
 public:
  AudioBuffer(int max_num_channels, int samples_per_channel);
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  int num_channels() const { return num_channels_; }
  int samples_per_channel() const { return samples_per_channel_; }
  int samples_per_split_channel() const { return samples_per_split_channel_; }

  int16_t* data(int channel) const;
  int16_t* low_pass_split_data(int channel) const;
  int16_t* high_pass_split_data(int channel) const;
  int16_t* extra_pass_split_data(int channel) const;
  int16_t* mixed_data(int channel) const;
  int16_t* mixed_low_pass_data(int channel) const;
  int32_t* analysis_filter_state1(int channel) const;
  int32_t* analysis_filter_state2(int channel) const;
  int32_t* synthesis_filter_state1(int channel) const;
  int32_t* synthesis_filter_state2(int channel) const;

  void set_activity(AudioFrame::VADActivity activity) { activity_ = activity; }
  AudioFrame::VADActivity activity() const { return activity_; }
  bool is_muted() const { return is_muted_; }

  void DeinterleaveFrom(AudioFrame* frame);
  void InterleaveTo(AudioFrame* frame, bool data_changed) const;
  void Mix(int num_mixed_channels);
  void CopyAndMix(int num_mixed_channels);
  void CopyAndMixLowPass(int num_mixed_channels);
  void ClearHighBands();

 private:
  SplitAudioChannel* split(int channel) const;

  int max_num_channels_;
  int num_channels_;
  int num_mixed_channels_;
  int num_mixed_low_pass_channels_;
  bool data_was_mixed_;
  int samples_per_channel_;
  int samples_per_split_channel_;
  bool reference_copied_;
  AudioFrame::VADActivity activity_;
  bool is_muted_;
  int16_t* data_;  // the frame's own samples for a one-channel frame
  std::unique_ptr<AudioChannel[]> channels_;
  std::unique_ptr<AudioChannel[]> mixed_channels_;
  std::unique_ptr<AudioChannel[]> mixed_low_pass_channels_;
  std::unique_ptr<SplitAudioChannel[]> split_channels_;
};

}  // namespace TavroRTC
