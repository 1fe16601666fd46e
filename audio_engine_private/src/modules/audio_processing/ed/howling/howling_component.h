// Howling control: the low band of each capture frame, 80 samples at a
// time, through the howling detector and its attenuation.
#pragma once

#include <memory>

#include "ed/audio_exception_component.h"
#include "ed/howling/howling_core.h"

namespace TavroRTC {

class HowlingComponent : public AudioExceptionComponent {
 public:
  HowlingComponent();
  ~HowlingComponent() override;

  int Process(int16_t* low, int16_t* high, int16_t* extra, int sample_rate, int samples,
              float voice_probability) override;
  int Enable(bool enable) override;

  // Active x 1024 + the voice-cut count, which the read clears; 0 without
  // a core.
  int TakeState();
  const HowlingCoreState* state() const { return state_.get(); }

 private:
  std::unique_ptr<HowlingCoreState> state_;
  std::unique_ptr<HowlingCore> core_;
};

}  // namespace TavroRTC
