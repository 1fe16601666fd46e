// Voice-over mode: each capture frame, mono at the processing rate, through
// the time scaler, then a gain that follows the recent voice probability.
#pragma once

#include <memory>
#include <vector>

#include "common_audio/resampler/include/frame_resampler.h"
#include "voice_time_scaler.h"

namespace TavroRTC {

class AudioBuffer;
class AudioProcessingImpl;

class PitchHandler {
 public:
  PitchHandler(const AudioProcessingImpl* owner, int rate);
  virtual ~PitchHandler();

  virtual void Init();
  virtual int Process(AudioBuffer* audio, float voice_probability);

  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }
  // Read-outs for tests.
  float gain() const { return gain_; }
  int calls() const { return calls_; }
  const VoiceTimeScaler* scaler() const { return scaler_.get(); }

 private:
  [[maybe_unused]] const AudioProcessingImpl* owner_;
  bool enabled_ = false;
  float gain_ = 0.f;
  int calls_ = 0;
  const int history_length_ = 20;
  const int rate_;
  std::unique_ptr<FrameResampler> to_rate_;
  std::unique_ptr<FrameResampler> from_rate_;
  std::vector<int16_t> work_;
  std::vector<float> history_;
  std::unique_ptr<VoiceTimeScaler> scaler_;
};

}  // namespace TavroRTC
