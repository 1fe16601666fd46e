#include "echo_control_mobile_impl.h"

#include <cstring>

#include "aecm/echo_control_mobile.h"
#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "include/audio_processing_errors.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {

int MapError(int err) {
  switch (err) {
    case kAecmUnsupportedFunctionError:
      return kUnsupportedComponentError;
    case kAecmNullPointerError:
      return kNullPointerError;
    case kAecmBadParameterError:
      return kBadParameterError;
    case kAecmBadParameterWarning:
      return kBadStreamParameterWarning;
    default:
      return kUnspecifiedError;
  }
}

}  // namespace

size_t EchoControlMobile::echo_path_size_bytes() { return TavroRtcAecm_EchoPathBytes(); }

EchoControlMobileImpl::EchoControlMobileImpl(const AudioProcessingImpl* apm,
                                             CriticalSectionWrapper* crit)
    : ProcessingComponent(apm), apm_(apm), crit_(crit) {}

EchoControlMobileImpl::~EchoControlMobileImpl() {}

int EchoControlMobileImpl::ProcessRenderAudio(const AudioBuffer* audio) {
  if (!component_enabled()) return kNoError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  TAVRO_CHECK(audio->num_channels() == apm_->num_reverse_channels());
  const bool split = apm_->sample_rate_hz() == 32000;
  for (int i = 0; i < apm_->num_output_channels(); ++i) {
    for (int j = 0; j < audio->num_channels(); ++j) {
      const int index = i * audio->num_channels() + j;
      if (index >= num_handles()) return kFewerCoreInstancesError;
      auto* h = static_cast<TavroRtcAecmInstance*>(handle(index));
      const int16_t* low = split ? audio->low_pass_split_data(j) : audio->data(j);
      const int16_t* high = split ? audio->high_pass_split_data(j) : nullptr;
      if (TavroRtcAecm_PushFarend(h, low, static_cast<int16_t>(audio->samples_per_split_channel()),
                                  high) != 0) {
        return GetHandleError(h);
      }
    }
  }
  return kNoError;
}

int EchoControlMobileImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!component_enabled()) return kNoError;
  if (!apm_->was_stream_delay_set()) return kStreamParameterNotSetError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  TAVRO_CHECK(audio->num_channels() == apm_->num_output_channels());
  echo_state_ = 0;
  const bool split = apm_->sample_rate_hz() == 32000;
  int index = 0;
  for (int c = 0; c < audio->num_channels(); ++c) {
    for (int r = 0; r < apm_->num_reverse_channels(); ++r) {
      if (index >= num_handles()) return kFewerCoreInstancesError;
      auto* h = static_cast<TavroRtcAecmInstance*>(handle(index));
      int16_t* low = audio->low_pass_split_data(c);
      int16_t* high = split ? audio->high_pass_split_data(c) : nullptr;
      if (TavroRtcAecm_ProcessNearend(
              h, low, nullptr, low, static_cast<int16_t>(audio->samples_per_split_channel()),
              static_cast<int16_t>(apm_->capture_delay_ms()), high, high) != 0) {
        return GetHandleError(h);
      }
      int32_t state = 0;
      if (TavroRtcAecm_GetEchoState(h, &state) != 0) return GetHandleError(h);
      echo_state_ = state;
      ++index;
    }
  }
  return kNoError;
}

int EchoControlMobileImpl::Enable(bool enable) {
  CriticalSectionScoped lock(crit_);
  if (enable && apm_->echo_cancellation_enabled()) return kBadParameterError;
  return EnableComponent(enable);
}

bool EchoControlMobileImpl::is_enabled() const { return component_enabled(); }

int EchoControlMobileImpl::set_routing_mode(int mode) {
  CriticalSectionScoped lock(crit_);
  if (mode < 0 || mode > 4) return kBadParameterError;
  routing_mode_ = mode;
  return Configure();
}

int EchoControlMobileImpl::enable_comfort_noise(bool enable) {
  CriticalSectionScoped lock(crit_);
  comfort_noise_enabled_ = enable;
  return Configure();
}

int EchoControlMobileImpl::set_magic_id(int magic_id) {
  CriticalSectionScoped lock(crit_);
  magic_id_ = magic_id;
  return Configure();
}

int EchoControlMobileImpl::suppression_level() const {
  if (num_handles() < 1) return 0;
  return TavroRtcAecm_SuppressionLevel(static_cast<TavroRtcAecmInstance*>(handle(0)));
}

int EchoControlMobileImpl::SetEchoPath(const void* echo_path, size_t size_bytes) {
  CriticalSectionScoped lock(crit_);
  if (echo_path == nullptr) return kNullPointerError;
  if (size_bytes != echo_path_size_bytes()) return kBadParameterError;
  if (!external_echo_path_) external_echo_path_.reset(new unsigned char[size_bytes]);
  std::memcpy(external_echo_path_.get(), echo_path, size_bytes);
  return Initialize();
}

int EchoControlMobileImpl::GetEchoPath(void* echo_path, size_t size_bytes) const {
  CriticalSectionScoped lock(crit_);
  if (echo_path == nullptr) return kNullPointerError;
  if (size_bytes != echo_path_size_bytes()) return kBadParameterError;
  if (!component_enabled()) return kNotEnabledError;
  if (num_handles() < 1) return kFewerCoreInstancesError;
  auto* h = static_cast<TavroRtcAecmInstance*>(handle(0));
  if (TavroRtcAecm_SaveEchoPath(h, echo_path, size_bytes) != 0) return GetHandleError(h);
  return kNoError;
}

ProcessingComponent::Handle EchoControlMobileImpl::CreateHandle() const {
  TavroRtcAecmInstance* h = nullptr;
  if (TavroRtcAecm_CreateInstance(&h) != 0) return nullptr;
  return h;
}

int EchoControlMobileImpl::InitializeHandle(Handle handle) const {
  auto* h = static_cast<TavroRtcAecmInstance*>(handle);
  if (TavroRtcAecm_InitInstance(h, apm_->sample_rate_hz()) != 0) return -1;
  if (external_echo_path_) {
    if (TavroRtcAecm_LoadEchoPath(h, external_echo_path_.get(), echo_path_size_bytes()) != 0) {
      return -1;
    }
  }
  return 0;
}

int EchoControlMobileImpl::ConfigureHandle(Handle handle) const {
  TavroRtcAecmSettings settings;
  settings.comfortNoise = comfort_noise_enabled_ ? 1 : 0;
  settings.routingMode = static_cast<int16_t>(routing_mode_);
  settings.echoCheck = routing_mode_ == 0 ? 1 : 0;
  settings.magicId = static_cast<int16_t>(magic_id_);
  return TavroRtcAecm_SetSettings(static_cast<TavroRtcAecmInstance*>(handle), settings);
}

int EchoControlMobileImpl::DestroyHandle(Handle handle) const {
  return TavroRtcAecm_FreeInstance(static_cast<TavroRtcAecmInstance*>(handle));
}

int EchoControlMobileImpl::handles_needed() const {
  return apm_->num_output_channels() * apm_->num_reverse_channels();
}

int EchoControlMobileImpl::GetHandleError(Handle handle) const {
  TAVRO_CHECK(handle != nullptr);
  return MapError(TavroRtcAecm_GetLastError(static_cast<TavroRtcAecmInstance*>(handle)));
}

}  // namespace TavroRTC
