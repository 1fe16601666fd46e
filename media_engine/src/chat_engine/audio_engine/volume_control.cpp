// The volume-control sub-interface: 0..255 volumes over the device module's
// own scale, mutes, and the fixed answers of the level and pan operations.
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr int kMaxVolume = 255;
}  // namespace

ChEVolumeControlImpl::ChEVolumeControlImpl(EngineSharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(),
             "ChEVolumeControlImpl::ChEVolumeControlImpl() - ctor");
}

ChEVolumeControlImpl::~ChEVolumeControlImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(),
             "ChEVolumeControlImpl::~ChEVolumeControlImpl() - dtor");
}

bool ChEVolumeControlImpl::Ready(const char* name) {
  if (shared_->statistics().Initialized() && shared_->audioDevice()) return true;
  shared_->SetLastError(8026, kTraceError, name);
  return false;
}

int ChEVolumeControlImpl::Fail(int error, const char* message) {
  shared_->SetLastError(error, kTraceError, message);
  return -1;
}

bool ChEVolumeControlImpl::StereoPlayout() {
  bool stereo = false;
  return shared_->audioDevice()->StereoPlayoutIsAvailable(&stereo) == 0 && stereo;
}

int ChEVolumeControlImpl::SetSpeakerVolume(int volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "SetSpeakerVolume(volume=%u)",
             static_cast<unsigned>(volume));
  if (!Ready("SetSpeakerVolume")) return -1;
  // Unsigned, as the device takes it: a negative volume is out of range too.
  if (static_cast<unsigned>(volume) > kMaxVolume)
    return Fail(8005, "SetSpeakerVolume() invalid argument");
  EngineAudioDevice* adm = shared_->audioDevice();
  uint32_t max = 0;
  if (adm->MaxSpeakerVolume(&max) != 0) return Fail(9002, "SetSpeakerVolume() failed to get max volume");
  const uint32_t scaled = (static_cast<uint32_t>(volume) * max + 127) / kMaxVolume;
  if (adm->SetSpeakerVolume(scaled) != 0)
    return Fail(9002, "SetSpeakerVolume() failed to set speaker volume");
  return 0;
}

int ChEVolumeControlImpl::GetSpeakerVolume(int& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetSpeakerVolume()");
  if (!Ready("GetSpeakerVolume")) return -1;
  EngineAudioDevice* adm = shared_->audioDevice();
  uint32_t v = 0;
  uint32_t max = 0;
  if (adm->SpeakerVolume(&v) != 0) return Fail(9006, "GetSpeakerVolume() unable to get speaker volume");
  // A maximum of 0 would divide by zero: treated as unreadable.
  if (adm->MaxSpeakerVolume(&max) != 0 || max == 0)
    return Fail(9006, "GetSpeakerVolume() unable to get max speaker volume");
  volume = static_cast<int>((v * kMaxVolume + max / 2) / max);
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "GetSpeakerVolume() => volume=%d",
             volume);
  return 0;
}

int ChEVolumeControlImpl::SetSystemOutputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetSystemOutputMute(enabled=%d)",
             enable ? 1 : 0);
  if (!Ready("SetSystemOutputMute")) return -1;
  if (shared_->audioDevice()->SetSpeakerMute(enable) != 0)
    return Fail(9006, "SpeakerMute() unable to Set speaker mute");
  return 0;
}

int ChEVolumeControlImpl::GetSystemOutputMute(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetSystemOutputMute(enabled=?)");
  if (!Ready("GetSystemOutputMute")) return -1;
  if (shared_->audioDevice()->SpeakerMute(&enabled) != 0)
    return Fail(9006, "SpeakerMute() unable to get speaker mute state");
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "GetSystemOutputMute() => %d",
             enabled ? 1 : 0);
  return 0;
}

int ChEVolumeControlImpl::SetMicVolume(int volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "SetMicVolume(volume=%u)",
             static_cast<unsigned>(volume));
  if (!Ready("SetMicVolume")) return -1;
  if (static_cast<unsigned>(volume) > kMaxVolume) return Fail(8005, "SetMicVolume() invalid argument");
  EngineAudioDevice* adm = shared_->audioDevice();
  uint32_t max = 0;
  if (adm->MaxMicrophoneVolume(&max) != 0) return Fail(9002, "SetMicVolume() failed to get max volume");
  if (volume == kMaxVolume) {
    uint32_t current = 0;
    if (adm->MicrophoneVolume(&current) != 0)
      return Fail(9006, "SetMicVolume() unable to get microphone volume");
    if (current >= max) return 0;
  }
  const uint32_t scaled = (static_cast<uint32_t>(volume) * max + 127) / kMaxVolume;
  if (adm->SetMicrophoneVolume(scaled) != 0) return Fail(9002, "SetMicVolume() failed to set mic volume");
  return 0;
}

int ChEVolumeControlImpl::GetMicVolume(int& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetMicVolume()");
  if (!Ready("GetMicVolume")) return -1;
  EngineAudioDevice* adm = shared_->audioDevice();
  uint32_t v = 0;
  uint32_t max = 0;
  if (adm->MicrophoneVolume(&v) != 0) return Fail(9006, "GetMicVolume() unable to get microphone volume");
  if (adm->MaxMicrophoneVolume(&max) != 0)
    return Fail(9006, "GetMicVolume() unable to get max microphone volume");
  // v < max also keeps a maximum of 0 from dividing.
  volume = v < max ? static_cast<int>((v * kMaxVolume + max / 2) / max) : kMaxVolume;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "GetMicVolume() => volume=%d",
             volume);
  return 0;
}

int ChEVolumeControlImpl::SetInputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "SetInputMute(enable=%d)",
             enable ? 1 : 0);
  return Ready("SetInputMute") ? 0 : -1;
}

int ChEVolumeControlImpl::GetInputMute(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetInputMute()");
  if (!Ready("GetInputMute")) return -1;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "GetInputMute() => enabled = %d",
             enabled ? 1 : 0);
  return 0;
}

int ChEVolumeControlImpl::SetSystemInputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "SetSystemInputMute(enabled=%d)",
             enable ? 1 : 0);
  if (!Ready("SetSystemInputMute")) return -1;
  if (shared_->audioDevice()->SetMicrophoneMute(enable) != 0)
    return Fail(9006, "MicrophoneMute() unable to set microphone mute state");
  return 0;
}

int ChEVolumeControlImpl::GetSystemInputMute(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetSystemInputMute(enabled=?)");
  if (!Ready("GetSystemInputMute")) return -1;
  if (shared_->audioDevice()->MicrophoneMute(&enabled) != 0)
    return Fail(9006, "MicrophoneMute() unable to get microphone mute state");
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "GetSystemInputMute() => %d",
             enabled ? 1 : 0);
  return 0;
}

int ChEVolumeControlImpl::GetSpeechInputLevel(int& level) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetSpeechInputLevel()");
  if (!Ready("GetSpeechInputLevel")) return -1;
  level = 0;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "GetSpeechInputLevel() => %d",
             level);
  return 0;
}

int ChEVolumeControlImpl::GetSpeechOutputLevel(int&) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "GetSpeechOutputLevel(level=?)");
  return Ready("GetSpeechOutputLevel") ? 0 : -1;
}

int ChEVolumeControlImpl::GetSpeechInputLevelFullRange(int& level) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "GetSpeechInputLevelFullRange(level=?)");
  if (!Ready("GetSpeechInputLevelFullRange")) return -1;
  level = 0;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(),
             "GetSpeechInputLevelFullRange() => %d", level);
  return 0;
}

int ChEVolumeControlImpl::GetSpeechOutputLevelFullRange(int&) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "GetSpeechOutputLevelFullRange(level=?)");
  Ready("GetSpeechOutputLevelFullRange");
  return -1;
}

int ChEVolumeControlImpl::SetChannelOutputVolumeScaling(float scaling) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "SetChannelOutputVolumeScaling(scaling=%3.2f)", static_cast<double>(scaling));
  if (!Ready("SetChannelOutputVolumeScaling")) return -1;
  if (!(scaling >= 0.f && scaling <= 10.f))
    return Fail(8005, "SetChannelOutputVolumeScaling() invalid parameter");
  return -1;
}

int ChEVolumeControlImpl::GetChannelOutputVolumeScaling(float&) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "GetChannelOutputVolumeScaling(scaling=?)");
  Ready("GetChannelOutputVolumeScaling");
  return -1;
}

int ChEVolumeControlImpl::SetOutputVolumePan(float left, float right) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "SetOutputVolumePan(left=%2.1f, right=%2.1f)", static_cast<double>(left),
             static_cast<double>(right));
  if (!Ready("SetOutputVolumePan")) return -1;
  if (!StereoPlayout()) return Fail(8040, "SetOutputVolumePan() stereo playout not supported");
  if (!(left >= 0.f && left <= 1.f && right >= 0.f && right <= 1.f))
    return Fail(8005, "SetOutputVolumePan() invalid parameter");
  return -1;
}

int ChEVolumeControlImpl::GetOutputVolumePan(float&, float&) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(),
             "GetOutputVolumePan(left=?, right=?)");
  if (!Ready("GetOutputVolumePan")) return -1;
  if (!StereoPlayout()) return Fail(8040, "GetOutputVolumePan() stereo playout not supported");
  return -1;
}

}  // namespace TavroRTC
