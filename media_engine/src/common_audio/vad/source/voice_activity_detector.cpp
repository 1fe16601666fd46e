#include "common_audio/vad/include/voice_activity_detector.h"

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr size_t kMaxChunk = 320;
constexpr size_t kChunk16k = 160;
constexpr double kSilenceProbability = 0.01;
constexpr double kNeutralProbability = 0.5;

}  // namespace

VoiceActivityDetector::VoiceActivityDetector() : standalone_vad_(StandaloneVad::Create()) {}

VoiceActivityDetector::~VoiceActivityDetector() = default;

void VoiceActivityDetector::Refuse(const char* what) {
  chunkwise_voice_probabilities_.clear();
  chunkwise_rms_.clear();
  Trace::Add(kTraceError, kTraceAudioProcessing, -1, "VoiceActivityDetector: %s", what);
}

void VoiceActivityDetector::ProcessChunk(const int16_t* audio, size_t length,
                                         int sample_rate_hz, double activity_level) {
  if (audio == nullptr || sample_rate_hz <= 0 ||
      length != static_cast<size_t>(sample_rate_hz / 100) || length > kMaxChunk) {
    Refuse("chunk is not 10 ms of at most 320 samples");
    return;
  }
  if (standalone_vad_ == nullptr) {
    Refuse("no standalone detector");
    return;
  }
  const int16_t* chunk = audio;
  if (sample_rate_hz != VadAudioProc::kSampleRateHz) {
    int out_length = 0;
    if (resampler_.ResetIfNeeded(sample_rate_hz, VadAudioProc::kSampleRateHz,
                                 kResamplerSynchronous) != 0 ||
        resampler_.Process(audio, static_cast<int>(length), resampled_, kChunk16k,
                           &out_length) != 0) {
      Refuse("rate not resampled to 16 kHz");
      return;
    }
    if (static_cast<size_t>(out_length) != kChunk16k) {
      Refuse("resampled chunk is not 160 samples");
      return;
    }
    chunk = resampled_;
  }
  if (standalone_vad_->AddAudio(chunk, kChunk16k) != 0 ||
      audio_processing_.ExtractFeatures(chunk, kChunk16k, activity_level, &features_) != 0) {
    Refuse("feature extraction failed");
    return;
  }
  const size_t frames = features_.num_frames;
  chunkwise_voice_probabilities_.resize(frames);
  chunkwise_rms_.resize(frames);
  for (size_t i = 0; i < frames; ++i) chunkwise_rms_[i] = features_.rms[i];
  if (frames == 0) return;
  if (features_.silence) {
    for (double& p : chunkwise_voice_probabilities_) p = kSilenceProbability;
  } else {
    for (double& p : chunkwise_voice_probabilities_) p = kNeutralProbability;
    if (standalone_vad_->GetActivity(chunkwise_voice_probabilities_.data(), frames) < 0 ||
        pitch_based_vad_.VoicingProbability(features_, chunkwise_voice_probabilities_.data()) <
            0) {
      Refuse("voicing probabilities failed");
      return;
    }
  }
  last_voice_probability_ = static_cast<float>(chunkwise_voice_probabilities_.back());
}

}  // namespace TavroRTC
