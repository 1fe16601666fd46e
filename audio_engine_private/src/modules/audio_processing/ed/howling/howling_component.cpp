#include "ed/howling/howling_component.h"

namespace TavroRTC {

HowlingComponent::HowlingComponent() : AudioExceptionComponent(kHowling) {}

HowlingComponent::~HowlingComponent() {
  if (state_) HowlingCore::Free(state_.get());
  mInitialized = false;
}

int HowlingComponent::Enable(bool enable) {
  if (enable && !core_) {
    std::unique_ptr<HowlingCoreState> state(new HowlingCoreState());
    // A core that cannot be made leaves the component passing audio as it is.
    if (HowlingCore::Create(state.get()) == 0 && HowlingCore::Init(state.get(), 32000) == 0) {
      HowlingCore::Enable(state.get(), true);
      state_ = std::move(state);
      core_.reset(new HowlingCore());
      mInitialized = true;
    }
  } else if (state_) {
    HowlingCore::Enable(state_.get(), enable);
  }
  enabled_ = enable;
  return 0;
}

int HowlingComponent::Process(int16_t* low, int16_t* high, int16_t* extra, int sample_rate,
                              int samples, float voice_probability) {
  if (!enabled_ || !core_) return 0;
  for (int piece = 0; piece < samples / 80; ++piece) {
    const int at = piece * 80;
    core_->ProcessBlock(state_.get(), low + at, high ? high + at : nullptr,
                        extra ? extra + at : nullptr, sample_rate, voice_probability);
  }
  return 0;
}

int HowlingComponent::TakeState() {
  if (!state_) return 0;
  const int state = (state_->active ? 1024 : 0) + state_->voice_cuts;
  state_->voice_cuts = 0;
  return state;
}

}  // namespace TavroRTC
