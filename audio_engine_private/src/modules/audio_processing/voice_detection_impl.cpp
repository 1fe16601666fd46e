#include "voice_detection_impl.h"

#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "common_audio/vad/include/vad.h"
#include "include/audio_processing_errors.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {

TavroRtcVadInstance* Vad(void* h) { return static_cast<TavroRtcVadInstance*>(h); }

// A lower likelihood asks for a more aggressive detector.
int MapSetting(VoiceDetection::Likelihood likelihood) {
  switch (likelihood) {
    case VoiceDetection::kVeryLowLikelihood:
      return 3;
    case VoiceDetection::kLowLikelihood:
      return 2;
    case VoiceDetection::kModerateLikelihood:
      return 1;
    case VoiceDetection::kHighLikelihood:
      return 0;
  }
  return -1;
}

}  // namespace

VoiceDetectionImpl::VoiceDetectionImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit)
    : ProcessingComponent(apm), apm_(apm), crit_(crit) {}

VoiceDetectionImpl::~VoiceDetectionImpl() {}

int VoiceDetectionImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!component_enabled()) return kNoError;
  if (using_external_vad_) {
    using_external_vad_ = false;
    return kNoError;
  }
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  const int16_t* data = audio->low_pass_split_data(0);
  if (audio->num_channels() > 1) {
    audio->CopyAndMixLowPass(1);
    data = audio->mixed_low_pass_data(0);
  }
  const int r =
      TavroRtcVad_ProcessFrame(Vad(handle(0)), apm_->split_sample_rate_hz(), data, frame_size_samples_);
  if (r == 1) {
    stream_has_voice_ = true;
    audio->set_activity(AudioFrame::kVadActive);
  } else if (r == 0) {
    stream_has_voice_ = false;
    audio->set_activity(AudioFrame::kVadPassive);
  } else {
    return kUnspecifiedError;
  }
  return kNoError;
}

int VoiceDetectionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(crit_);
  return EnableComponent(enable);
}

bool VoiceDetectionImpl::is_enabled() const { return component_enabled(); }

int VoiceDetectionImpl::set_stream_has_voice(bool has_voice) {
  using_external_vad_ = true;
  stream_has_voice_ = has_voice;
  return kNoError;
}

int VoiceDetectionImpl::set_likelihood(Likelihood likelihood) {
  CriticalSectionScoped lock(crit_);
  if (MapSetting(likelihood) == -1) return kBadParameterError;
  likelihood_ = likelihood;
  return Configure();
}

int VoiceDetectionImpl::set_frame_size_ms(int size) {
  CriticalSectionScoped lock(crit_);
  if (size != 10) return kBadParameterError;
  frame_size_ms_ = size;
  return Initialize();
}

int VoiceDetectionImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  if (err != kNoError || !enabled()) return err;
  using_external_vad_ = false;
  frame_size_samples_ = frame_size_ms_ * (apm_->split_sample_rate_hz() / 1000);
  return kNoError;
}

ProcessingComponent::Handle VoiceDetectionImpl::CreateHandle() const {
  TavroRtcVadInstance* h = nullptr;
  if (TavroRtcVad_CreateInstance(&h) != 0) return nullptr;
  return h;
}

int VoiceDetectionImpl::InitializeHandle(Handle handle) const {
  return TavroRtcVad_InitInstance(Vad(handle)) == 0 ? kNoError : kUnspecifiedError;
}

int VoiceDetectionImpl::ConfigureHandle(Handle handle) const {
  return TavroRtcVad_SetAggressiveness(Vad(handle), MapSetting(likelihood_)) == 0 ? kNoError
                                                                                 : kUnspecifiedError;
}

int VoiceDetectionImpl::DestroyHandle(Handle handle) const {
  TavroRtcVad_FreeInstance(Vad(handle));
  return kNoError;
}

int VoiceDetectionImpl::GetHandleError(Handle /*handle*/) const { return kUnspecifiedError; }

}  // namespace TavroRTC
