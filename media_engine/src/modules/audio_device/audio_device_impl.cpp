#include "modules/audio_device/audio_device_impl.h"

#include <atomic>

#include "modules/audio_device/audio_device_external.h"
#include "modules/audio_device/audio_device_external_extend.h"
#include "modules/audio_device/dummy_audio_device.h"
#include "modules/audio_processing/include/apm_engine_context.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/leak_parking.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr int64_t kWarningIntervalMs = 5000;
constexpr int64_t kProcessIntervalMs = 1000;

std::atomic<CriticalSectionWrapper*> g_callback_lock{nullptr};

// Held around observer calls; a module made before any lock was installed
// falls back to a lock of its own kind.
CriticalSectionWrapper* CallbackLock() {
  CriticalSectionWrapper* lock = g_callback_lock.load();
  if (lock) return lock;
  static CriticalSectionWrapper* fallback = CriticalSectionWrapper::CreateCriticalSection();
  return fallback;
}

int64_t NowMs() { return TickTime::MillisecondTimestamp(); }

// A device result of -1 becomes the operation's code.
int32_t Code(int32_t result, int32_t code) { return result == -1 ? code : result; }

}  // namespace

#define CHECK_INITIALIZED()       \
  do {                            \
    if (!initialized_) return -1; \
  } while (0)

#define CHECK_INITIALIZED_BOOL()     \
  do {                               \
    if (!initialized_) return false; \
  } while (0)

AudioDeviceModuleImpl* AudioDeviceModuleImpl::Create(const ApmEngineContext* context, int32_t id,
                                                     int32_t audioLayer) {
  AudioDeviceModuleImpl* module = new AudioDeviceModuleImpl(context, id, audioLayer);
  if (module->CreatePlatformSpecificObjects() == -1 || module->AttachAudioBuffer() == -1) {
    delete module;
    return nullptr;
  }
  return module;
}

int32_t AudioDeviceModuleImpl::SetCallbackCritSect(CriticalSectionWrapper* lock) {
  g_callback_lock.store(lock);
  return 0;
}

AudioDeviceModuleImpl::AudioDeviceModuleImpl(const ApmEngineContext* context, int32_t id,
                                             int32_t /*audioLayer*/)
    : context_(context),
      audio_callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      second_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      buffer_(context),
      id_(id),
      last_process_ms_(NowMs()),
      last_play_warning_ms_(last_process_ms_ - kWarningIntervalMs),
      last_rec_warning_ms_(last_process_ms_ - kWarningIntervalMs),
      ref_count_(0) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "AudioDeviceModuleImpl");
}

AudioDeviceModuleImpl::~AudioDeviceModuleImpl() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "~AudioDeviceModuleImpl");
  active_.store(nullptr);
  dummy_.reset();
  external_.reset();
  extend_.reset();
}

int32_t AudioDeviceModuleImpl::AddRef() { return ++ref_count_; }

int32_t AudioDeviceModuleImpl::Release() {
  const int32_t count = --ref_count_;
  if (count != 0) return count;
  Terminate();
  // A device thread that would not stop still uses the buffer and devices.
  if (external_->HasThread() || (extend_ && extend_->HasThread())) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "a device thread did not stop; the module is kept");
    ParkLeaked(this);
    return 0;
  }
  delete this;
  return 0;
}

bool AudioDeviceModuleImpl::SwitchOn(const char* key) const {
  bool on = false;
  return context_ && context_->GetBoolParameter(key, &on) && on;
}

bool AudioDeviceModuleImpl::RenderToExtension() const {
  return extend_ && SwitchOn("che.audio.external_render");
}

bool AudioDeviceModuleImpl::CaptureToExtension() const {
  return extend_ && SwitchOn("che.audio.external_capture");
}

int32_t AudioDeviceModuleImpl::CreatePlatformSpecificObjects() {
  if (SwitchOn("che.audio.external_capture") || SwitchOn("che.audio.external_render"))
    extend_.reset(new AudioDeviceExternalExtend(context_, id_));
  dummy_.reset(new DummyAudioDevice());
  external_.reset(new AudioDeviceExternal(context_, id_));
  external_->AttachAudioBuffer(&buffer_);
  active_.store(dummy_.get());
  return 0;
}

int32_t AudioDeviceModuleImpl::AttachAudioBuffer() {
  buffer_.SetId(id_);
  Active()->AttachAudioBuffer(&buffer_);
  if (extend_) extend_->AttachAudioBuffer(&buffer_);
  return 0;
}

int32_t AudioDeviceModuleImpl::ChangeId(const int32_t id) {
  id_ = id;
  return 0;
}

int32_t AudioDeviceModuleImpl::TimeUntilNextProcess() {
  return static_cast<int32_t>(last_process_ms_ + kProcessIntervalMs - NowMs());
}

void AudioDeviceModuleImpl::ReportWarning(PlatformAudioDevice* device, bool playout) {
  CriticalSectionScoped cs(CallbackLock());
  if (observer_) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               playout ? "=> OnWarningIsReported(kPlayoutWarning)"
                       : "=> OnWarningIsReported(kRecordingWarning)");
    int64_t& last = playout ? last_play_warning_ms_ : last_rec_warning_ms_;
    const int64_t now = NowMs();
    if (now - last > kWarningIntervalMs) {
      observer_->OnWarningIsReported(playout ? AudioDeviceObserver::kPlayoutWarning
                                             : AudioDeviceObserver::kRecordingWarning);
      last = now;
    }
  }
  if (playout)
    device->ClearPlayoutWarning();
  else
    device->ClearRecordingWarning();
}

void AudioDeviceModuleImpl::ReportError(PlatformAudioDevice* device, bool playout) {
  CriticalSectionScoped cs(CallbackLock());
  if (observer_) {
    Trace::Add(
        kTraceError, kTraceAudioDevice, id_,
        playout ? "=> OnErrorIsReported(kPlayoutError)" : "=> OnErrorIsReported(kRecordingError)");
    observer_->OnErrorIsReported(playout ? AudioDeviceObserver::kPlayoutError
                                         : AudioDeviceObserver::kRecordingError);
  }
  if (playout)
    device->ClearPlayoutError();
  else
    device->ClearRecordingError();
}

int32_t AudioDeviceModuleImpl::Process() {
  last_process_ms_ = NowMs();
  PlatformAudioDevice* device = Active();
  if (!device) return 0;
  if (device->PlayoutWarning()) ReportWarning(device, true);
  if (device->PlayoutError()) ReportError(device, true);
  if (device->RecordingWarning()) ReportWarning(device, false);
  if (device->RecordingError()) ReportError(device, false);
  return 0;
}

int32_t AudioDeviceModuleImpl::CurrentAudioLayer(int32_t& layer) const {
  CHECK_INITIALIZED();
  const char* text;
  if (SwitchOn("che.audio.external_capture")) {
    layer = kDummyAudio;
    text = "output: kDummyAudio";
  } else {
    int32_t device_layer = 0;
    if (Active()->CurrentAudioLayer(device_layer) == -1) return -1;
    layer = device_layer;
    switch (device_layer) {
      case kWindowsWaveAudio:
        text = "output: kWindowsWaveAudio";
        break;
      case kWindowsCoreAudio:
        text = "output: kWindowsCoreAudio";
        break;
      case kLinuxAlsaAudio:
        text = "output: kLinuxAlsaAudio";
        break;
      case kDummyAudio:
        text = "output: kDummyAudio";
        break;
      default:
        text = "output: NOT_SUPPORTED";
        break;
    }
  }
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "%s", text);
  return 0;
}

int32_t AudioDeviceModuleImpl::EnableExternalDevice(bool enable) {
  if (external_enabled_ == enable) return 0;
  const bool was_initialized = initialized_;
  Terminate();
  external_enabled_ = enable;
  active_.store(enable ? static_cast<PlatformAudioDevice*>(external_.get())
                       : static_cast<PlatformAudioDevice*>(dummy_.get()));
  return was_initialized ? Init() : 0;
}

int32_t AudioDeviceModuleImpl::pullAudioFrameExtDevice(int32_t samples, int32_t bytesPerSample,
                                                       int32_t channels, int32_t samplesPerSec,
                                                       void* buffer, int64_t* renderTimeMs,
                                                       int32_t* avsyncType) {
  PlatformAudioDevice* device =
      RenderToExtension() ? static_cast<PlatformAudioDevice*>(extend_.get()) : Active();
  return device->pullAudioFrameExtDevice(samples, bytesPerSample, channels, samplesPerSec, buffer,
                                         renderTimeMs, avsyncType);
}

int32_t AudioDeviceModuleImpl::RegisterEventObserver(AudioDeviceObserver* observer) {
  CriticalSectionScoped cs(CallbackLock());
  observer_ = observer;
  buffer_.RegisterEventObserver(observer);
  Active()->SetEventObserver(observer);
  return 0;
}

int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* transport) {
  CriticalSectionScoped cs(audio_callback_lock_.get());
  buffer_.RegisterAudioCallback(transport);
  return 0;
}

int32_t AudioDeviceModuleImpl::Init() {
  if (initialized_) return 0;
  if (!Active()) return kAdmErrInit;
  const int32_t rc = Active()->Init();
  if (rc != 0) return Code(rc, kAdmErrInit);
  if (extend_) {
    const int32_t ext = extend_->Init();
    if (ext < 0) return ext;
  }
  initialized_ = true;
  return 0;
}

int32_t AudioDeviceModuleImpl::Terminate() {
  if (!initialized_) return 0;
  int32_t rc = Active()->Terminate();
  if (rc < 0) return rc;
  if (extend_) {
    rc = extend_->Terminate();
    if (rc < 0) return rc;
  }
  initialized_ = false;
  return 0;
}

bool AudioDeviceModuleImpl::Initialized() const {
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: %d", initialized_ ? 1 : 0);
  return initialized_;
}

int16_t AudioDeviceModuleImpl::PlayoutDevices() { return Active()->PlayoutDevices(); }
int16_t AudioDeviceModuleImpl::RecordingDevices() { return Active()->RecordingDevices(); }

int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char* name, char* guid) {
  if (!name) {
    last_error_ = 1;
    return -1;
  }
  return Active()->PlayoutDeviceName(index, name, guid) == -1 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::RecordingDeviceName(uint16_t index, char* name, char* guid) {
  if (!name) {
    last_error_ = 1;
    return -1;
  }
  return Active()->RecordingDeviceName(index, name, guid) == -1 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::DeviceDescriptionQuery1(char* buffer) {
  CHECK_INITIALIZED();
  if (!buffer) {
    last_error_ = 1;
    return -1;
  }
  return Active()->DeviceDescriptionQuery1(buffer);
}

int32_t AudioDeviceModuleImpl::DeviceDescriptionQuery3(char* buffer) {
  CHECK_INITIALIZED();
  if (!buffer) {
    last_error_ = 1;
    return -1;
  }
  return Active()->DeviceDescriptionQuery3(buffer);
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(uint16_t index) {
  return Active()->SetPlayoutDevice(index);
}
int32_t AudioDeviceModuleImpl::SetPlayoutDeviceKind(int32_t kind) {
  return Active()->SetPlayoutDeviceKind(kind);
}
int32_t AudioDeviceModuleImpl::SelectPlayoutDevice(const char* deviceId) {
  return Active()->SelectPlayoutDevice(deviceId);
}
int32_t AudioDeviceModuleImpl::SetRecordingDevice(uint16_t index) {
  return Active()->SetRecordingDevice(index);
}
int32_t AudioDeviceModuleImpl::SetRecordingDeviceKind(int32_t kind) {
  return Active()->SetRecordingDeviceKind(kind);
}
int32_t AudioDeviceModuleImpl::SelectRecordingDevice(const char* deviceId) {
  return Active()->SelectRecordingDevice(deviceId);
}

int32_t AudioDeviceModuleImpl::PlayoutIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool value = false;
  if (!available || Active()->PlayoutIsAvailable(value) == -1) return -1;
  *available = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "PlayoutIsAvailable(), output: available=%d",
             value ? 1 : 0);
  return 0;
}

int32_t AudioDeviceModuleImpl::InitPlayout() {
  CHECK_INITIALIZED();
  buffer_.InitPlayout();
  PlatformAudioDevice* device =
      RenderToExtension() ? static_cast<PlatformAudioDevice*>(extend_.get()) : Active();
  return Code(device->InitPlayout(), kAdmErrInitPlayout);
}

bool AudioDeviceModuleImpl::PlayoutIsInitialized() const {
  if (!initialized_) return false;
  return Active()->PlayoutIsInitialized();
}

int32_t AudioDeviceModuleImpl::RecordingIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool value = false;
  if (!available || Active()->RecordingIsAvailable(value) == -1) return -1;
  *available = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_,
             "RecordingIsAvailable(), output: available=%d", value ? 1 : 0);
  return 0;
}

int32_t AudioDeviceModuleImpl::InitRecording() {
  CHECK_INITIALIZED();
  buffer_.InitRecording();
  PlatformAudioDevice* device =
      CaptureToExtension() ? static_cast<PlatformAudioDevice*>(extend_.get()) : Active();
  return Code(device->InitRecording(), kAdmErrInitRecording);
}

bool AudioDeviceModuleImpl::RecordingIsInitialized() const {
  if (!initialized_) return false;
  return Active()->RecordingIsInitialized();
}

int32_t AudioDeviceModuleImpl::EnableHeadsetMonitoring(bool enable) {
  CHECK_INITIALIZED();
  Active()->EnableHeadsetMonitoring(enable);
  buffer_.SetHeadsetMonitoring(enable);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetHeadsetMonitoringVolume(int32_t percent) {
  CHECK_INITIALIZED();
  Active()->SetHeadsetMonitoringVolume(percent);
  buffer_.SetHeadsetMonitoringVolume(percent);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetHeadsetMonitoringEffect(int32_t type, int32_t parameter,
                                                          float value) {
  if (!initialized_) return 0;
  buffer_.SetHeadsetMonitoringEffect(type, parameter, value);
  return Active()->SetHeadsetMonitoringEffect(type, parameter, value);
}

int32_t AudioDeviceModuleImpl::StartPlayout() {
  CHECK_INITIALIZED();
  PlatformAudioDevice* device =
      RenderToExtension() ? static_cast<PlatformAudioDevice*>(extend_.get()) : Active();
  return Code(device->StartPlayout(), kAdmErrStartPlayout);
}

int32_t AudioDeviceModuleImpl::StopPlayout() {
  CHECK_INITIALIZED();
  PlatformAudioDevice* device =
      RenderToExtension() ? static_cast<PlatformAudioDevice*>(extend_.get()) : Active();
  return Code(device->StopPlayout(), kAdmErrStopPlayout);
}

void AudioDeviceModuleImpl::WakeClock() {
  if (!initialized_) return;
  Active()->WakeClock();
}

bool AudioDeviceModuleImpl::Playing() const {
  CHECK_INITIALIZED_BOOL();
  return Active()->Playing();
}

int32_t AudioDeviceModuleImpl::StartRecording() {
  CHECK_INITIALIZED();
  PlatformAudioDevice* device =
      CaptureToExtension() ? static_cast<PlatformAudioDevice*>(extend_.get()) : Active();
  return Code(device->StartRecording(), kAdmErrStartRecording);
}

int32_t AudioDeviceModuleImpl::StopRecording() {
  CHECK_INITIALIZED();
  PlatformAudioDevice* device =
      CaptureToExtension() ? static_cast<PlatformAudioDevice*>(extend_.get()) : Active();
  return Code(device->StopRecording(), kAdmErrStopRecording);
}

bool AudioDeviceModuleImpl::Recording() const {
  CHECK_INITIALIZED_BOOL();
  return Active()->Recording();
}

int32_t AudioDeviceModuleImpl::SpeakerIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool value = false;
  if (!available || Active()->SpeakerIsAvailable(value) == -1) return -1;
  *available = value;
  if (!value)
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "SpeakerIsAvailable() output: available=%d", 0);
  return 0;
}

int32_t AudioDeviceModuleImpl::InitSpeaker() {
  CHECK_INITIALIZED();
  return Active()->InitSpeaker();
}

bool AudioDeviceModuleImpl::SpeakerIsInitialized() const {
  if (!initialized_) return false;
  return Active()->SpeakerIsInitialized();
}

int32_t AudioDeviceModuleImpl::MicrophoneIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool value = false;
  if (!available || Active()->MicrophoneIsAvailable(value) == -1) return -1;
  *available = value;
  if (!value)
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "MicrophoneIsAvailable(), output: available=%d",
               0);
  return 0;
}

int32_t AudioDeviceModuleImpl::InitMicrophone() {
  CHECK_INITIALIZED();
  return Active()->InitMicrophone();
}

bool AudioDeviceModuleImpl::MicrophoneIsInitialized() const {
  if (!initialized_) return false;
  return Active()->MicrophoneIsInitialized();
}

int32_t AudioDeviceModuleImpl::SetSpeakerVolume(uint32_t volume) {
  if (!Active()) return -1;
  return Active()->SetSpeakerVolume(volume);
}

int32_t AudioDeviceModuleImpl::SpeakerVolume(uint32_t* volume) const {
  if (!Active() || !volume) return -1;
  uint32_t value = 0;
  if (Active()->SpeakerVolume(value) == -1) return -1;
  *volume = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: volume=%u", value);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetMicrophoneVolume(uint32_t volume) {
  if (!Active()) return -1;
  return Active()->SetMicrophoneVolume(volume);
}

int32_t AudioDeviceModuleImpl::MicrophoneVolume(uint32_t* volume) const {
  if (!Active() || !volume) return -1;
  uint32_t value = 0;
  if (Active()->MicrophoneVolume(value) == -1) return -1;
  *volume = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: volume=%u", value);
  return 0;
}

int32_t AudioDeviceModuleImpl::SpeakerVolumeIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool value = false;
  if (!available || Active()->SpeakerVolumeIsAvailable(value) == -1) return -1;
  *available = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_,
             "SpeakerVolumeIsAvailable(), output: available=%d", value ? 1 : 0);
  return 0;
}

int32_t AudioDeviceModuleImpl::MaxSpeakerVolume(uint32_t* volume) const {
  CHECK_INITIALIZED();
  uint32_t value = 0;
  if (!volume || Active()->MaxSpeakerVolume(value) == -1) return -1;
  *volume = value;
  return 0;
}

int32_t AudioDeviceModuleImpl::MinSpeakerVolume(uint32_t* volume) const {
  CHECK_INITIALIZED();
  uint32_t value = 0;
  if (!volume || Active()->MinSpeakerVolume(value) == -1) return -1;
  *volume = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: minVolume=%u", value);
  return 0;
}

int32_t AudioDeviceModuleImpl::SpeakerVolumeStepSize(uint16_t* step) const {
  CHECK_INITIALIZED();
  uint16_t value = 0;
  if (!step || Active()->SpeakerVolumeStepSize(value) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "failed to retrieve the speaker-volume step size");
    return -1;
  }
  *step = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: stepSize=%u", value);
  return 0;
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool value = false;
  if (!available || Active()->MicrophoneVolumeIsAvailable(value) == -1) return -1;
  *available = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_,
             "MicrophoneVolumeIsAvailable(), output: available=%d", value ? 1 : 0);
  return 0;
}

int32_t AudioDeviceModuleImpl::MaxMicrophoneVolume(uint32_t* volume) const {
  CHECK_INITIALIZED();
  uint32_t value = 0;
  if (!volume || Active()->MaxMicrophoneVolume(value) == -1) return -1;
  *volume = value;
  return 0;
}

int32_t AudioDeviceModuleImpl::MinMicrophoneVolume(uint32_t* volume) const {
  CHECK_INITIALIZED();
  uint32_t value = 0;
  if (!volume || Active()->MinMicrophoneVolume(value) == -1) return -1;
  *volume = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: minVolume=%u", value);
  return 0;
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeStepSize(uint16_t* step) const {
  CHECK_INITIALIZED();
  uint16_t value = 0;
  if (!step || Active()->MicrophoneVolumeStepSize(value) == -1) return -1;
  *step = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: stepSize=%u", value);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetSpeakerMute(bool enable) {
  CHECK_INITIALIZED();
  return Active()->SetSpeakerMute(enable);
}

int32_t AudioDeviceModuleImpl::SpeakerMute(bool* enabled) const {
  CHECK_INITIALIZED();
  bool value = false;
  if (!enabled || Active()->SpeakerMute(value) == -1) return -1;
  *enabled = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: enabled=%u", value ? 1u : 0u);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetMicrophoneMute(bool enable) {
  CHECK_INITIALIZED();
  return Active()->SetMicrophoneMute(enable);
}

int32_t AudioDeviceModuleImpl::MicrophoneMute(bool* enabled) const {
  CHECK_INITIALIZED();
  bool value = false;
  if (!enabled || Active()->MicrophoneMute(value) == -1) return -1;
  *enabled = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: enabled=%u", value ? 1u : 0u);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoPlayoutIsAvailable(bool* available) const {
  CHECK_INITIALIZED();
  bool value = false;
  if (!available || Active()->StereoPlayoutIsAvailable(value) == -1) return -1;
  *available = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_,
             "StereoPlayoutIsAvailable(), output: available=%d", value ? 1 : 0);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetStereoPlayout(bool enable) {
  CHECK_INITIALIZED();
  if (RenderToExtension()) return 0;
  if (Active()->PlayoutIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "unable to set stereo mode while playing side is initialized");
    return -1;
  }
  const int32_t rc = Active()->SetStereoPlayout(enable);
  if (rc == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to enable stereo playout");
    return -1;
  }
  if (rc == -2) {
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_,
               "stereo playout not supported on this platform");
    return 0;
  }
  buffer_.SetPlayoutChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoPlayout(bool* enabled) const {
  CHECK_INITIALIZED();
  bool value = false;
  if (!enabled || Active()->StereoPlayout(value) == -1) return -1;
  *enabled = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: enabled=%u", value ? 1u : 0u);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoRecordingIsAvailable(bool* available) const {
  CHECK_INITIALIZED();
  bool value = false;
  if (!available || Active()->StereoRecordingIsAvailable(value) == -1) return -1;
  *available = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_,
             "StereoRecordingIsAvailable(), output: available=%d", value ? 1 : 0);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetStereoRecording(bool enable) {
  CHECK_INITIALIZED();
  if (Active()->RecordingIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "unable to set stereo mode while recording side is initialized");
    return -1;
  }
  const int32_t rc = Active()->SetStereoRecording(enable);
  if (rc == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to enable stereo recording");
    return -1;
  }
  if (rc == -2) {
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_,
               "stereo recording not supported on this platform");
    return 0;
  }
  buffer_.SetRecordingChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoRecording(bool* enabled) const {
  CHECK_INITIALIZED();
  bool value = false;
  if (!enabled || Active()->StereoRecording(value) == -1) return -1;
  *enabled = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: enabled=%u", value ? 1u : 0u);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetRecordingChannel(int32_t channel) {
  CHECK_INITIALIZED();
  bool stereo = false;
  if (Active()->StereoRecording(stereo) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "recording in stereo is not supported");
    return -1;
  }
  return buffer_.SetRecordingChannel(channel);
}

int32_t AudioDeviceModuleImpl::RecordingChannel(int32_t* channel) const {
  CHECK_INITIALIZED();
  if (!channel) return -1;
  return buffer_.RecordingChannel(*channel);
}

int32_t AudioDeviceModuleImpl::SetPlayoutBuffer(uint32_t type, uint16_t sizeMS) {
  CHECK_INITIALIZED();
  if (Active()->PlayoutIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "unable to modify the playout buffer while playing side is initialized");
    return -1;
  }
  if (type == 0 && (sizeMS < 10 || sizeMS > 250)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "size parameter is out of range");
    return -1;
  }
  const int32_t rc = Active()->SetPlayoutBuffer(type, sizeMS);
  if (rc == -1)
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to set the playout buffer (error: %d)",
               LastError());
  return rc;
}

int32_t AudioDeviceModuleImpl::PlayoutBuffer(uint32_t* type, uint16_t* sizeMS) const {
  CHECK_INITIALIZED();
  uint32_t t = 0;
  uint16_t s = 0;
  if (!type || !sizeMS || Active()->PlayoutBuffer(t, s) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the buffer type and size");
    return -1;
  }
  *type = t;
  *sizeMS = s;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: type=%u, sizeMS=%u", t,
             static_cast<unsigned>(s));
  return 0;
}

int32_t AudioDeviceModuleImpl::PlayoutDelay(uint16_t* delayMS) const {
  CHECK_INITIALIZED();
  uint16_t d = 0;
  if (!delayMS || Active()->PlayoutDelay(d) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the playout delay");
    return -1;
  }
  *delayMS = d;
  return 0;
}

int32_t AudioDeviceModuleImpl::RecordingDelay(uint16_t* delayMS) const {
  CHECK_INITIALIZED();
  uint16_t d = 0;
  if (!delayMS || Active()->RecordingDelay(d) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the recording delay");
    return -1;
  }
  *delayMS = d;
  return 0;
}

int32_t AudioDeviceModuleImpl::CPULoad(uint16_t* load) const {
  CHECK_INITIALIZED();
  uint16_t l = 0;
  if (!load || Active()->CPULoad(l) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the CPU load");
    return -1;
  }
  *load = l;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: load=%u", static_cast<unsigned>(l));
  return 0;
}

int32_t AudioDeviceModuleImpl::StartOutputFileRecording(const char* fileName) {
  CHECK_INITIALIZED();
  if (!fileName) return -1;
  buffer_.StartOutputFileRecording(fileName);
  return 0;
}

int32_t AudioDeviceModuleImpl::StopOutputFileRecording() {
  CHECK_INITIALIZED();
  buffer_.StopOutputFileRecording();
  return 0;
}

int32_t AudioDeviceModuleImpl::StartInputFileRecording(const char* fileName) {
  CHECK_INITIALIZED();
  if (!fileName) return -1;
  buffer_.StartInputFileRecording(fileName);
  return 0;
}

int32_t AudioDeviceModuleImpl::StopInputFileRecording() {
  CHECK_INITIALIZED();
  buffer_.StopInputFileRecording();
  return 0;
}

int32_t AudioDeviceModuleImpl::SetRecordingSampleRate(uint32_t rate) {
  CHECK_INITIALIZED();
  return Active()->SetRecordingSampleRate(rate) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::RecordingSampleRate(uint32_t* rate) const {
  CHECK_INITIALIZED();
  if (!rate) return -1;
  const uint32_t value = buffer_.RecordingSampleRate();
  if (value == 0xffffffffu) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the sample rate");
    return -1;
  }
  *rate = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: samplesPerSec=%u", value);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetPlayoutSampleRate(uint32_t rate) {
  CHECK_INITIALIZED();
  PlatformAudioDevice* device =
      RenderToExtension() ? static_cast<PlatformAudioDevice*>(extend_.get()) : Active();
  return device->SetPlayoutSampleRate(rate) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::PlayoutSampleRate(uint32_t* rate) const {
  CHECK_INITIALIZED();
  if (!rate) return -1;
  const uint32_t value = buffer_.PlayoutSampleRate();
  if (value == 0xffffffffu) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the sample rate");
    return -1;
  }
  *rate = value;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: samplesPerSec=%u", value);
  return 0;
}

int32_t AudioDeviceModuleImpl::DeviceControl(int32_t command, const void* input, int32_t inputSize,
                                             void* output, int32_t outputSize) {
  CHECK_INITIALIZED();
  return Active()->DeviceControl(command, input, inputSize, output, outputSize);
}

}  // namespace TavroRTC
