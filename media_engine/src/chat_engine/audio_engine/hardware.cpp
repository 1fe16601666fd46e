// The hardware sub-interface: device enumeration and selection with the
// stop-switch-restart cycle, the device layer, device-unit and application
// volumes, sampling rates, the built-in echo canceller and the audio mode.
#include <cstdio>
#include <cstring>
#include <string>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
// The platform's default and default communication device.
constexpr int kDefaultDevice = -1;
constexpr int kDefaultCommunicationDevice = -2;
// Refused at once by the index forms.
constexpr int kRefusedIndex = -10;
}  // namespace

struct ChEHardwareImpl::Selection {
  int index;
  const char* id;  // null: by index
};

ChEHardwareImpl::ChEHardwareImpl(EngineSharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(), "ChEHardwareImpl() - ctor");
}

ChEHardwareImpl::~ChEHardwareImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(), "~ChEHardwareImpl() - dtor");
}

int ChEHardwareImpl::Fail(int error, const char* message) {
  shared_->SetLastError(error, kTraceError, message);
  return -1;
}

void ChEHardwareImpl::Warn(int error, const char* message) {
  shared_->SetLastError(error, kTraceWarning, message);
}

int ChEHardwareImpl::StoredLayer(int layer) {
  switch (layer) {
    case 1: case 2: case 7: case 8: case 9: return layer;
    case 3: return 4;
    case 4: return 5;
    default: return 0;
  }
}

int ChEHardwareImpl::InterfaceLayer(int stored) {
  switch (stored) {
    case 0: case 1: case 2: case 7: case 8: case 9: return stored;
    case 4: return 3;
    case 5: return 4;
    default: return -1;
  }
}

#define TRACE_API(...) \
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), __VA_ARGS__)

// Without a device module (none could be made) every device operation is
// refused as not initialised rather than followed through a null pointer.
#define REQUIRE_DEVICE(name)                       \
  EngineAudioDevice* adm = shared_->audioDevice(); \
  if (!adm) return Fail(8026, name)

int ChEHardwareImpl::GetNumOfRecordingDevices(int& devices) {
  TRACE_API("GetNumOfRecordingDevices(devices=?)");
  REQUIRE_DEVICE("GetNumOfRecordingDevices");
  devices = adm->RecordingDevices();
  return 0;
}

int ChEHardwareImpl::GetNumOfPlayoutDevices(int& devices) {
  TRACE_API("GetNumOfPlayoutDevices(devices=?)");
  REQUIRE_DEVICE("GetNumOfPlayoutDevices");
  devices = adm->PlayoutDevices();
  return 0;
}

namespace {
// The device's name and id through buffers of its own size, so a caller's
// guid of exactly 128 bytes is never written past.
int CopyDeviceName(int32_t result, const char* name, const char* id, char* outName, char* outId) {
  if (result != 0) return result;
  const size_t n = EngineAudioDevice::kDeviceNameSize;
  snprintf(outName, n, "%s", name);
  if (outId) snprintf(outId, n, "%s", id);
  return 0;
}
}  // namespace

int ChEHardwareImpl::GetRecordingDeviceName(int index, char* name, char* guid) {
  TRACE_API("GetRecordingDeviceName(index=%d)", index);
  if (!name) return Fail(8005, "GetRecordingDeviceName() invalid argument");
  REQUIRE_DEVICE("GetRecordingDeviceName");
  char n[EngineAudioDevice::kDeviceNameSize] = {};
  char id[EngineAudioDevice::kDeviceNameSize] = {};
  const int32_t r = adm->RecordingDeviceName(static_cast<uint16_t>(index), n, id);
  if (CopyDeviceName(r, n, id, name, guid) != 0)
    return Fail(9013, "GetRecordingDeviceName() failed to get device name");
  return 0;
}

int ChEHardwareImpl::GetPlayoutDeviceName(int index, char* name, char* guid) {
  TRACE_API("GetPlayoutDeviceName(index=%d)", index);
  if (!name) return Fail(8005, "GetPlayoutDeviceName() invalid argument");
  REQUIRE_DEVICE("GetPlayoutDeviceName");
  char n[EngineAudioDevice::kDeviceNameSize] = {};
  char id[EngineAudioDevice::kDeviceNameSize] = {};
  const int32_t r = adm->PlayoutDeviceName(static_cast<uint16_t>(index), n, id);
  if (CopyDeviceName(r, n, id, name, guid) != 0)
    return Fail(9013, "GetPlayoutDeviceName() failed to get device name");
  return 0;
}

int ChEHardwareImpl::GetRecordingDeviceStatus(bool& isAvailable) {
  TRACE_API("GetRecordingDeviceStatus()");
  if (!shared_->statistics().Initialized() || !shared_->audioDevice())
    return Fail(8026, "GetRecordingDeviceStatus");
  bool available = false;
  if (shared_->audioDevice()->RecordingIsAvailable(&available) != 0)
    return Fail(10010, "  Audio Device error");
  isAvailable = available;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "  Output: isAvailable = %d)",
             isAvailable ? 1 : 0);
  return 0;
}

int ChEHardwareImpl::GetPlayoutDeviceStatus(bool& isAvailable) {
  TRACE_API("GetPlayoutDeviceStatus()");
  if (!shared_->statistics().Initialized() || !shared_->audioDevice())
    return Fail(8026, "GetPlayoutDeviceStatus");
  bool available = false;
  if (shared_->audioDevice()->PlayoutIsAvailable(&available) != 0)
    return Fail(10001, "  Audio Device error");
  isAvailable = available;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "  Output: isAvailable = %d)",
             isAvailable ? 1 : 0);
  return 0;
}

int ChEHardwareImpl::SetRecordingDevice(int index, int recordingChannel, bool, bool skipRestart) {
  if (index == kRefusedIndex) return -1;
  TRACE_API("SetRecordingDevice(index=%d, recordingChannel=%d)", index, recordingChannel);
  return SelectRecording({index, nullptr}, recordingChannel, skipRestart);
}

int ChEHardwareImpl::SetRecordingDevice(const char* id, int recordingChannel, bool,
                                        bool skipRestart) {
  if (!id) return Fail(8005, "SetRecordingDevice() invalid argument");
  TRACE_API("SetRecordingDevice('%s', recordingChannel=%d)", id, recordingChannel);
  return SelectRecording({0, id}, recordingChannel, skipRestart);
}

int ChEHardwareImpl::SelectRecording(const Selection& s, int recordingChannel, bool skipRestart) {
  std::lock_guard<std::recursive_mutex> lock(shared_->apiLock());
  REQUIRE_DEVICE("SetRecordingDevice");
  const bool wasRecording = adm->Recording();
  if (wasRecording && adm->StopRecording() != 0)
    return Fail(10028, "SetRecordingDevice() unable to stop recording");
  const int channel = recordingChannel == 0 || recordingChannel == 1 ? recordingChannel : 2;
  if (adm->SetRecordingChannel(channel) != 0)
    Warn(10028, "SetRecordingChannel() unable to set the recording channel");
  int32_t selected;
  if (s.id)
    selected = adm->SetRecordingDeviceById(s.id);
  else if (s.index == kDefaultDevice || s.index == kDefaultCommunicationDevice)
    selected = adm->SetRecordingDeviceKind(s.index);
  else
    selected = adm->SetRecordingDevice(static_cast<uint16_t>(s.index));
  if (selected != 0)
    return Fail(10028, s.id ? "SetRecordingDevice(guid) unable to set the recording device"
                            : "SetRecordingDevice(index) unable to set the recording device");
  if (skipRestart) return 0;
  if (adm->InitMicrophone() == -1) Warn(9004, "SetRecordingDevice() cannot access microphone");
  bool stereo = false;
  if (adm->StereoRecordingIsAvailable(&stereo) != 0)
    Warn(8090, "StereoRecordingIsAvailable() failed to query stereo recording");
  Trace::Add(kTraceStateInfo, static_cast<TraceModule>(18), -1,
             "%s:SetStereoRecording, stereo recording=%d", "SetRecordingDevicePart2",
             stereo ? 1 : 0);
  if (adm->SetStereoRecording(stereo) != 0)
    Warn(8090, "SetRecordingDevice() failed to set mono recording mode");
  if (!wasRecording || shared_->externalRecording()) return 0;
  if (adm->InitRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->instanceId(),
               "SetRecordingDevice() failed to initialize recording");
    return -1;
  }
  if (adm->StartRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->instanceId(),
               "SetRecordingDevice() failed to start recording");
    return -1;
  }
  return 0;
}

int ChEHardwareImpl::SetPlayoutDevice(int index, bool skipRestart) {
  if (index == kRefusedIndex) return -1;
  TRACE_API("SetPlayoutDevice(index=%d)", index);
  return SelectPlayout({index, nullptr}, skipRestart);
}

int ChEHardwareImpl::SetPlayoutDevice(const char* id, bool skipRestart) {
  if (!id) return Fail(8005, "SetPlayoutDevice() invalid argument");
  TRACE_API("SetPlayoutDevice('%s')", id);
  return SelectPlayout({0, id}, skipRestart);
}

int ChEHardwareImpl::SelectPlayout(const Selection& s, bool skipRestart) {
  std::lock_guard<std::recursive_mutex> lock(shared_->apiLock());
  REQUIRE_DEVICE("SetPlayoutDevice");
  const bool wasPlaying = adm->Playing();
  if (wasPlaying && adm->StopPlayout() != 0)
    return Fail(10028, "SetPlayoutDevice() unable to stop playout");
  int32_t selected;
  if (s.id)
    selected = adm->SetPlayoutDeviceById(s.id);
  else if (s.index == kDefaultDevice || s.index == kDefaultCommunicationDevice)
    selected = adm->SetPlayoutDeviceKind(s.index);
  else
    selected = adm->SetPlayoutDevice(static_cast<uint16_t>(s.index));
  if (selected != 0)
    return Fail(8090, s.id ? "SetPlayoutDevice(guid) unable to set the playout device"
                           : "SetPlayoutDevice(index) unable to set the playout device");
  if (skipRestart) return 0;
  if (adm->InitSpeaker() == -1) Warn(9005, "SetPlayoutDevice() cannot access speaker");
  bool stereo = false;
  adm->StereoPlayoutIsAvailable(&stereo);
  if (adm->SetStereoPlayout(stereo) != 0)
    Warn(8090, "SetPlayoutDevice() failed to set stereo playout mode");
  if (!wasPlaying || shared_->externalPlayout()) return 0;
  if (adm->InitPlayout() != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->instanceId(),
               "SetPlayoutDevice() failed to initialize playout");
    return -1;
  }
  if (adm->StartPlayout() != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->instanceId(),
               "SetPlayoutDevice() failed to start playout");
    return -1;
  }
  return 0;
}

int ChEHardwareImpl::GetCurrentRecordingDevice(char* name) {
  TRACE_API("GetCurrentRecordingDevice()");
  if (!name) return Fail(8005, "GetCurrentRecordingDevice() invalid argument");
  REQUIRE_DEVICE("GetCurrentRecordingDevice");
  return adm->CurrentRecordingDeviceName(name);
}

int ChEHardwareImpl::GetCurrentPlayoutDevice(char* name) {
  TRACE_API("GetCurrentPlayoutDevice()");
  if (!name) return Fail(8005, "GetCurrentPlayoutDevice() invalid argument");
  REQUIRE_DEVICE("GetCurrentPlayoutDevice");
  return adm->CurrentPlayoutDeviceName(name);
}

int ChEHardwareImpl::SetAudioDeviceLayer(int layer) {
  TRACE_API("SetAudioDeviceLayer(audioLayer=%d)", layer);
  if (shared_->statistics().Initialized()) {
    shared_->SetLastError(8112);
    return -1;
  }
  shared_->SetAudioDeviceLayer(StoredLayer(layer));
  return 0;
}

int ChEHardwareImpl::GetAudioDeviceLayer(int& layer) {
  TRACE_API("GetAudioDeviceLayer(devices=?)");
  int32_t stored = shared_->audioDeviceLayer();
  if (EngineAudioDevice* adm = shared_->audioDevice()) {
    if (adm->ActiveAudioLayer(&stored) != 0) return Fail(10009, "  Audio Device error");
  }
  const int mapped = InterfaceLayer(stored);
  if (mapped < 0) {
    shared_->SetLastError(10009, kTraceError, "  unknown audio layer");
  } else {
    layer = mapped;
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "  Output: audioLayer=%d", layer);
  return 0;
}

int ChEHardwareImpl::EnableExternalDevice(bool enable) {
  REQUIRE_DEVICE("EnableExternalDevice");
  adm->EnableExternalDevice(enable);
  return 0;
}

int ChEHardwareImpl::ResetAudioDevice() {
  TRACE_API("ResetAudioDevice()");
  if (shared_->statistics().Initialized())
    return Fail(8003, "  no support for resetting sound device");
  return Fail(8026, "ResetAudioDevice");
}

int ChEHardwareImpl::SetLoudspeakerStatus(bool on) {
  TRACE_API("SetLoudspeakerStatus(enable=%i)", on ? 1 : 0);
  if (shared_->statistics().Initialized())
    return Fail(8003, "  no support for setting loudspeaker status");
  return Fail(8026, "SetLoudspeakerStatus");
}

// Called by the application for every block it renders: no trace, no error
// record, the device's answer as it is.
int ChEHardwareImpl::pullAudioFrameExtDevice(int samples, int bytesPerSample, int channels,
                                             int sampleRate, void* buffer, long long* renderTimeMs,
                                             int* avsyncType) {
  EngineAudioDevice* adm = shared_->audioDevice();
  if (!adm) return -1;
  int64_t renderTime = renderTimeMs ? *renderTimeMs : 0;
  int32_t avsync = avsyncType ? *avsyncType : 0;
  const int32_t result = adm->pullAudioFrameExtDevice(samples, bytesPerSample, channels, sampleRate,
                                                      buffer, &renderTime, &avsync);
  if (renderTimeMs) *renderTimeMs = renderTime;
  if (avsyncType) *avsyncType = avsync;
  return result;
}

int ChEHardwareImpl::SetAudioMode(int mode) {
  TRACE_API("%s", "SetAudioMode");
  if (!shared_->statistics().Initialized()) return Fail(8026, "SetAudioMode");
  REQUIRE_DEVICE("SetAudioMode");
  return adm->SetAudioMode(mode);
}

int ChEHardwareImpl::GetAudioMode() {
  TRACE_API("%s", "GetAudioMode");
  if (!shared_->statistics().Initialized()) return Fail(8026, "GetAudioMode");
  REQUIRE_DEVICE("GetAudioMode");
  return adm->GetAudioMode();
}

int ChEHardwareImpl::GetCurrentRecordingDeviceInfo(char* a, char* b) {
  TRACE_API("GetCurrentRecordingDeviceInfo()");
  if (!a || !b) return Fail(8005, "GetCurrentRecordingDeviceInfo() invalid argument");
  REQUIRE_DEVICE("GetCurrentRecordingDeviceInfo");
  return adm->CurrentRecordingDeviceInfo(a, b);
}

int ChEHardwareImpl::GetCurrentPlayoutDeviceInfo(char* a, char* b) {
  TRACE_API("GetCurrentPlayoutDeviceInfo()");
  if (!a || !b) return Fail(8005, "GetCurrentPlayoutDeviceInfo() invalid argument");
  REQUIRE_DEVICE("GetCurrentPlayoutDeviceInfo");
  return adm->CurrentPlayoutDeviceInfo(a, b);
}

int ChEHardwareImpl::GetCurrentRecordingDeviceType(int* type) {
  TRACE_API("GetCurrentRecordingDeviceType()");
  if (!type) return Fail(8005, "GetCurrentRecordingDeviceType() invalid argument");
  REQUIRE_DEVICE("GetCurrentRecordingDeviceType");
  return adm->CurrentRecordingDeviceType(type);
}

int ChEHardwareImpl::GetCurrentPlayoutDeviceType(int* type) {
  TRACE_API("GetCurrentPlayoutDeviceType()");
  if (!type) return Fail(8005, "GetCurrentPlayoutDeviceType() invalid argument");
  REQUIRE_DEVICE("GetCurrentPlayoutDeviceType");
  return adm->CurrentPlayoutDeviceType(type);
}

int ChEHardwareImpl::SetMinMicrophoneVolume(int volume) {
  TRACE_API("SetMinMicrophoneVolume()");
  REQUIRE_DEVICE("SetMinMicrophoneVolume");
  uint32_t copy = static_cast<uint32_t>(volume);
  return adm->MinMicrophoneVolume(&copy);
}

int ChEHardwareImpl::SetSetApplicationVolume(int volume) {
  TRACE_API("SetSetApplicationVolume()");
  REQUIRE_DEVICE("SetSetApplicationVolume");
  return adm->SetApplicationVolume(static_cast<uint32_t>(volume));
}

int ChEHardwareImpl::ApplicationVolume(int& volume) {
  TRACE_API("ApplicationVolume()");
  REQUIRE_DEVICE("ApplicationVolume");
  uint32_t v = 0;
  const int32_t r = adm->ApplicationVolume(&v);
  if (r == 0) volume = static_cast<int>(v);
  return r;
}

int ChEHardwareImpl::SetApplicationMute(bool enable) {
  TRACE_API("SetApplicationMute()");
  REQUIRE_DEVICE("SetApplicationMute");
  return adm->SetApplicationMute(enable);
}

int ChEHardwareImpl::ApplicationMute(bool& enabled) {
  TRACE_API("ApplicationMute()");
  REQUIRE_DEVICE("ApplicationMute");
  return adm->ApplicationMute(&enabled);
}

int ChEHardwareImpl::SetMicrophoneBoost(float boost) {
  TRACE_API("SetMicrophoneBoost()");
  REQUIRE_DEVICE("SetMicrophoneBoost");
  return adm->SetMicrophoneBoost(boost);
}

int ChEHardwareImpl::MicrophoneBoost(float* maximum, float* minimum, float* step, float* level) {
  TRACE_API("MicrophoneBoost()");
  // The device writes all four outputs: null ones are refused here.
  if (!maximum || !minimum || !step || !level) return Fail(8005, "MicrophoneBoost() invalid argument");
  REQUIRE_DEVICE("MicrophoneBoost");
  return adm->MicrophoneBoost(maximum, minimum, step, level);
}

int ChEHardwareImpl::GetCPULoad(int& loadPercent) {
  TRACE_API("GetCPULoad()");
  if (!shared_->statistics().Initialized()) return Fail(8026, "GetCPULoad");
  REQUIRE_DEVICE("GetCPULoad");
  uint16_t load = 0;
  if (adm->CPULoad(&load) != 0) return Fail(8089, "  error getting system CPU load");
  loadPercent = static_cast<int16_t>(load);
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "  Output: loadPercent = %d",
             loadPercent);
  return 0;
}

int ChEHardwareImpl::AudioDeviceControl(int a, int b, int c) {
  TRACE_API("AudioDeviceControl(%i, %i, %i)", a, b, c);
  if (shared_->statistics().Initialized())
    return Fail(8003, "  no support for resetting sound device");
  return Fail(8026, "AudioDeviceControl");
}

int ChEHardwareImpl::GetLoudspeakerStatus(bool&) {
  TRACE_API("GetLoudspeakerStatus()");
  return Fail(8003, "  no support for setting loudspeaker status");
}

int ChEHardwareImpl::SetRecordingSampleRate(unsigned int samplesPerSec) {
  TRACE_API("%s", "SetRecordingSampleRate");
  if (!shared_->statistics().Initialized()) return Fail(8026, "SetRecordingSampleRate");
  REQUIRE_DEVICE("SetRecordingSampleRate");
  return adm->SetRecordingSampleRate(samplesPerSec);
}

int ChEHardwareImpl::RecordingSampleRate(unsigned int& samplesPerSec) {
  TRACE_API("%s", "RecordingSampleRate");
  if (!shared_->statistics().Initialized()) return Fail(8026, "RecordingSampleRate");
  REQUIRE_DEVICE("RecordingSampleRate");
  uint32_t rate = 0;
  const int32_t r = adm->RecordingSampleRate(&rate);
  if (r == 0) samplesPerSec = rate;
  return r;
}

int ChEHardwareImpl::SetPlayoutSampleRate(unsigned int samplesPerSec) {
  TRACE_API("%s", "SetPlayoutSampleRate");
  if (!shared_->statistics().Initialized()) return Fail(8026, "SetPlayoutSampleRate");
  REQUIRE_DEVICE("SetPlayoutSampleRate");
  return adm->SetPlayoutSampleRate(samplesPerSec);
}

int ChEHardwareImpl::PlayoutSampleRate(unsigned int& samplesPerSec) {
  TRACE_API("%s", "PlayoutSampleRate");
  if (!shared_->statistics().Initialized()) return Fail(8026, "PlayoutSampleRate");
  REQUIRE_DEVICE("PlayoutSampleRate");
  uint32_t rate = 0;
  const int32_t r = adm->PlayoutSampleRate(&rate);
  if (r == 0) samplesPerSec = rate;
  return r;
}

bool ChEHardwareImpl::BuiltInAECIsAvailable() {
  TRACE_API("%s", "BuiltInAECIsAvailable");
  EngineAudioDevice* adm = shared_->audioDevice();
  if (!shared_->statistics().Initialized() || !adm) {
    Fail(8026, "BuiltInAECIsAvailable");
    return false;
  }
  return adm->BuiltInAECIsAvailable();
}

int ChEHardwareImpl::EnableBuiltInAEC(bool enable) {
  TRACE_API("%s", "EnableBuiltInAEC");
  if (!shared_->statistics().Initialized()) return Fail(8026, "EnableBuiltInAEC");
  REQUIRE_DEVICE("EnableBuiltInAEC");
  return adm->EnableBuiltInAEC(enable);
}

bool ChEHardwareImpl::BuiltInAECIsEnabled() {
  TRACE_API("%s", "BuiltInAECIsEnabled");
  EngineAudioDevice* adm = shared_->audioDevice();
  if (!shared_->statistics().Initialized() || !adm) {
    Fail(8026, "EnableBuiltInAEC");
    return false;
  }
  return adm->BuiltInAECIsEnabled();
}

int ChEHardwareImpl::GetSpeakerVolume(int& volume) {
  TRACE_API("GetSpeakerVolume()");
  REQUIRE_DEVICE("GetSpeakerVolume");
  uint32_t v = 0;
  const int32_t r = adm->SpeakerVolume(&v);
  if (r == 0) volume = static_cast<int>(v);
  return r;
}

int ChEHardwareImpl::GetMicrophoneVolume(int& volume) {
  TRACE_API("GetMicrophoneVolume()");
  REQUIRE_DEVICE("GetMicrophoneVolume");
  uint32_t v = 0;
  const int32_t r = adm->MicrophoneVolume(&v);
  if (r == 0) volume = static_cast<int>(v);
  return r;
}

int ChEHardwareImpl::SetSpeakerVolume(int volume) {
  TRACE_API("SetSpeakerVolume()");
  REQUIRE_DEVICE("SetSpeakerVolume");
  return adm->SetSpeakerVolume(static_cast<uint32_t>(volume));
}

int ChEHardwareImpl::SetMicrophoneVolume(int volume) {
  TRACE_API("SetMicrophoneVolume()");
  REQUIRE_DEVICE("SetMicrophoneVolume");
  return adm->SetMicrophoneVolume(static_cast<uint32_t>(volume));
}

int ChEHardwareImpl::GetSpeakerMute(bool& muted) {
  TRACE_API("GetSpeakerMute()");
  REQUIRE_DEVICE("GetSpeakerMute");
  return adm->SpeakerMute(&muted);
}

int ChEHardwareImpl::GetMicrophoneMute(bool& muted) {
  TRACE_API("GetMicrophoneMute()");
  REQUIRE_DEVICE("GetMicrophoneMute");
  return adm->MicrophoneMute(&muted);
}

int ChEHardwareImpl::SetSpeakerMute(bool muted) {
  TRACE_API("SetSpeakerMute()");
  REQUIRE_DEVICE("SetSpeakerMute");
  return adm->SetSpeakerMute(muted);
}

int ChEHardwareImpl::SetMicrophoneMute(bool muted) {
  TRACE_API("SetMicrophoneMute()");
  REQUIRE_DEVICE("SetMicrophoneMute");
  return adm->SetMicrophoneMute(muted);
}

#undef REQUIRE_DEVICE
#undef TRACE_API

}  // namespace TavroRTC
