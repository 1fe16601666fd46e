// The media engine's block of interleaved 16-bit PCM, usually 10 ms.
#pragma once

#include <cstdint>

namespace TavroRTC {

class AudioFrame {
 public:
  static constexpr int kMaxDataSizeSamples = 3840;

  enum VADActivity { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };
  enum SpeechType {
    kNormalSpeech = 0,
    kPLC = 1,
    kCNG = 2,
    kPLCCNG = 3,
    kUndefined = 4,
  };

  AudioFrame();
  virtual ~AudioFrame() = default;
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;

  // Every field, and samples_per_channel_ x num_channels_ samples.
  void CopyFrom(const AudioFrame& src);
  void Mono2Stereo();
  void Stereo2Mono();

  AudioFrame& operator>>=(const int rhs);
  // Mixing: saturating sum of frames with the same channel count.
  AudioFrame& operator+=(const AudioFrame& rhs);
  // Truncates toward zero without saturation.
  AudioFrame& operator*=(const float scale);

  int32_t id_;
  uint32_t timestamp_;
  int16_t data_[kMaxDataSizeSamples];
  int32_t samples_per_channel_;
  int32_t sample_rate_hz_;
  int32_t num_channels_;
  SpeechType speech_type_;
  VADActivity vad_activity_;
  uint32_t energy_;  // 0xffffffff: not computed; 0 after a mute
  float mix_weight_;  // the conference mixer's weight, set by whoever pushes the frame
  int32_t playout_frequency_;  // the coding module's receive rate at the 10 ms pull
  uint32_t reserved_;
  uint32_t avsync_;  // A/V-sync value reported with playout frames
};

}  // namespace TavroRTC
