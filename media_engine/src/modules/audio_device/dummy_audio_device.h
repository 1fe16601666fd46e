// The device active after creation: answers every operation with a fixed
// value and moves no audio.
#pragma once

#include "modules/audio_device/platform_audio_device.h"

namespace TavroRTC {

class DummyAudioDevice : public PlatformAudioDevice {
 public:
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return true; }
};

}  // namespace TavroRTC
