// Pitch shift over SoundTouch; a new pitch takes effect at the next
// 20-block boundary. No lock of its own: callers serialise Process and
// SetParameter.
#pragma once

#include <memory>
#include <vector>

#include "modules/audio_processing/effect/audio_effect_component.h"

namespace soundtouch {
class SoundTouch;
}

namespace TavroRTC {

class PitchShifter : public AudioEffectComponent {
 public:
  static PitchShifter* Create(int sample_rate, float pitch);
  PitchShifter(int sample_rate, float pitch);
  ~PitchShifter() override;

  int Process(int16_t* samples, int count) override;
  int SetSampleRate(int rate) override;
  void Reset() override;
  // Key 0 queues a pitch factor; other keys are ignored.
  void SetParameter(int key, float value) override;

  static float ClampPitch(float pitch);
  // The factor last asked for (clamped).
  float pitch() const { return pitch_; }

 private:
  int sample_rate_;
  float pitch_;
  bool active_ = false;
  std::unique_ptr<soundtouch::SoundTouch> processor_;
  std::vector<float> pending_;
  int calls_ = 0;
  std::vector<float> in_;
  std::vector<float> out_;
};

}  // namespace TavroRTC
