#include "bss_impl.h"

#include <cstring>

#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "bss/bss_core.h"
#include "include/audio_processing_errors.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

BssImpl::BssImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit)
    : ProcessingComponent(apm), apm_(apm), crit_(crit) {}

BssImpl::~BssImpl() {}

int BssImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!component_enabled()) return kNoError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  if (audio->num_channels() != 2) return kNoError;
  // Null when the frame was not split; the core refuses that at 32 kHz.
  int16_t* high0 = audio->high_pass_split_data(0);
  int16_t* high1 = audio->high_pass_split_data(1);
  const bool high = high0 != nullptr && high1 != nullptr;
  BssCore* core = static_cast<BssCore*>(handle(0));
  if (BssCore_Process(core, audio->low_pass_split_data(0), high0, audio->low_pass_split_data(1),
                      high1, audio->low_pass_split_data(0), high0) != 0) {
    return kUnspecifiedError;
  }
  const size_t bytes = sizeof(int16_t) * audio->samples_per_split_channel();
  std::memcpy(audio->low_pass_split_data(1), audio->low_pass_split_data(0), bytes);
  if (high) std::memcpy(high1, high0, bytes);
  return kNoError;
}

int BssImpl::Enable(bool enable) {
  CriticalSectionScoped lock(crit_);
  return EnableComponent(enable);
}

bool BssImpl::is_enabled() const { return component_enabled(); }

int BssImpl::set_mode(int mode) {
  CriticalSectionScoped lock(crit_);
  if (mode == -1) return kBadParameterError;
  mode_ = mode;
  return Configure();
}

bool BssImpl::target_lost() {
  CriticalSectionScoped lock(crit_);
  if (component_enabled()) target_lost_ = BssCore_Gain(static_cast<BssCore*>(handle(0))) < 0.3f;
  return target_lost_;
}

int BssImpl::set_target_angle(float degrees) {
  CriticalSectionScoped lock(crit_);
  if (!component_enabled()) return kNoError;
  return BssCore_SetTargetAngle(static_cast<BssCore*>(handle(0)), degrees);
}

int BssImpl::set_mic_spacing(float centimetres) {
  CriticalSectionScoped lock(crit_);
  if (!component_enabled()) return kNoError;
  return BssCore_SetMicSpacing(static_cast<BssCore*>(handle(0)), centimetres);
}

int BssImpl::set_doa_tracking(bool enable) {
  CriticalSectionScoped lock(crit_);
  if (!component_enabled()) return kNoError;
  return BssCore_SetDoaTracking(static_cast<BssCore*>(handle(0)), enable ? 1 : 0);
}

ProcessingComponent::Handle BssImpl::CreateHandle() const {
  BssCore* core = nullptr;
  if (BssCore_Create(&core) != 0) return nullptr;
  return core;
}

int BssImpl::InitializeHandle(Handle handle) const {
  return BssCore_Init(static_cast<BssCore*>(handle), apm_->sample_rate_hz()) == 0
             ? kNoError
             : kUnspecifiedError;
}

int BssImpl::ConfigureHandle(Handle /*handle*/) const { return kNoError; }

int BssImpl::DestroyHandle(Handle handle) const {
  BssCore_Free(static_cast<BssCore*>(handle));
  return kNoError;
}

int BssImpl::GetHandleError(Handle /*handle*/) const { return kUnspecifiedError; }

}  // namespace TavroRTC
