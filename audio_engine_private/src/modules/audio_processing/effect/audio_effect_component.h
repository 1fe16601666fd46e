// Base of the voice effects: a type, an enabled flag and in-place processing
// of 10 ms of mono 16-bit samples (count x 100 is taken as the rate).
#pragma once

#include <cstdint>

namespace TavroRTC {

class AudioEffectComponent {
 public:
  enum Type { kPitchShifter = 1, kReverb = 2, kGraphicEQ = 3 };

  explicit AudioEffectComponent(int type) : type_(type) {}
  virtual ~AudioEffectComponent() = default;
  AudioEffectComponent(const AudioEffectComponent&) = delete;
  AudioEffectComponent& operator=(const AudioEffectComponent&) = delete;

  // 0 on success.
  virtual int Process(int16_t* samples, int count) = 0;
  virtual int SetSampleRate(int rate) = 0;
  virtual void Reset() = 0;
  virtual void SetParameter(int key, float value) = 0;

  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool IsEnabled() const { return enabled_; }
  int type() const { return type_; }

 protected:
  bool mInitialized = false;

 private:
  bool enabled_ = false;
  int type_;
};

}  // namespace TavroRTC
