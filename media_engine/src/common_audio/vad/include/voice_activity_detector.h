// Voice probability per 10 ms chunk from the fixed-point detector, pitch
// features and a posterior-following prior. Chunks at any rate the
// rate-pair resampler takes to 16 kHz; probabilities come out three at a
// time every third chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/resampler/include/ratio_resampler.h"
#include "common_audio/vad/include/pitch_voicing_detector.h"
#include "common_audio/vad/include/standalone_vad.h"
#include "common_audio/vad/include/vad_audio_proc.h"

namespace TavroRTC {

class VoiceActivityDetector {
 public:
  VoiceActivityDetector();
  ~VoiceActivityDetector();

  // length must be sample_rate_hz / 100 and at most 320; a broken
  // precondition gives no probabilities and an ERROR trace.
  void ProcessChunk(const int16_t* audio, size_t length, int sample_rate_hz,
                    double activity_level);

  const std::vector<double>& chunkwise_voice_probabilities() const {
    return chunkwise_voice_probabilities_;
  }
  const std::vector<double>& chunkwise_rms() const { return chunkwise_rms_; }
  float last_voice_probability() const { return last_voice_probability_; }

 private:
  void Refuse(const char* what);

  std::vector<double> chunkwise_voice_probabilities_;
  std::vector<double> chunkwise_rms_;
  float last_voice_probability_ = 0.0f;
  RatioResampler resampler_;
  VadAudioProc audio_processing_;
  std::unique_ptr<StandaloneVad> standalone_vad_;
  PitchVoicingDetector pitch_based_vad_;
  int16_t resampled_[StandaloneVad::kChunk] = {};
  AudioFeatures features_ = {};
};

}  // namespace TavroRTC
