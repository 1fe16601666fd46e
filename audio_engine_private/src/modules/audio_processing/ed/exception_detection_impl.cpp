#include "ed/exception_detection_impl.h"

#include "audio_buffer.h"
#include "ed/howling/howling_component.h"

namespace TavroRTC {

ExceptionDetectionImpl::ExceptionDetectionImpl() {}

ExceptionDetectionImpl::~ExceptionDetectionImpl() {}

int ExceptionDetectionImpl::SetHowlingControl(bool enable) {
  for (auto& c : components_) {
    if (c->type() == AudioExceptionComponent::kHowling) return c->Enable(enable);
  }
  std::unique_ptr<HowlingComponent> howling(new HowlingComponent());
  const int result = howling->Enable(enable);
  howling_ = howling.get();
  components_.push_back(std::move(howling));
  return result;
}

int ExceptionDetectionImpl::HowlingState() {
  if (howling_ == nullptr || !howling_->IsEnabled()) return 0;
  return howling_->TakeState();
}

int ExceptionDetectionImpl::ProcessCaptureAudio(AudioBuffer* audio, float voice_probability) {
  if (!enabled_) return 0;
  bool any = false;
  for (auto& c : components_) any |= c->IsEnabled();
  if (!any) return 0;
  // Unsplit frames have no upper bands.
  int16_t* high = audio->high_pass_split_data(0);
  int16_t* extra = high != nullptr ? audio->extra_pass_split_data(0) : nullptr;
  for (auto& c : components_) {
    const int r = c->Process(audio->low_pass_split_data(0), high, extra,
                             audio->samples_per_channel() * 100,
                             audio->samples_per_split_channel(), voice_probability);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace TavroRTC
