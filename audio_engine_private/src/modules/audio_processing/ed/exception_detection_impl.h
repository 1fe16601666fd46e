// The module's container of audio exception components; howling control is
// the one kind it makes.
#pragma once

#include <memory>
#include <vector>

#include "ed/audio_exception_component.h"

namespace TavroRTC {

class AudioBuffer;
class HowlingComponent;

class ExceptionDetectionImpl {
 public:
  ExceptionDetectionImpl();
  ~ExceptionDetectionImpl();

  void SetEnabled(bool enable) { enabled_ = enable; }
  bool IsEnabled() const { return enabled_; }
  int SetHowlingControl(bool enable);
  // Suppression running x 1024 + the voice-cut count (cleared by the read).
  int HowlingState();
  int ProcessCaptureAudio(AudioBuffer* audio, float voice_probability);

  // Tests.
  HowlingComponent* howling() { return howling_; }

 private:
  bool enabled_ = false;
  std::vector<std::unique_ptr<AudioExceptionComponent>> components_;
  HowlingComponent* howling_ = nullptr;
};

}  // namespace TavroRTC
