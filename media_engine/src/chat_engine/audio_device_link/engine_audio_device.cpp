#include "chat_engine/audio_device_link/engine_audio_device.h"

#include <atomic>

#include "chat_engine/collection_apm_context.h"
#include "modules/audio_device/audio_device_impl.h"

namespace TavroRTC {

namespace {

std::atomic<tavro::config::IParameterCollection*> g_parameters{nullptr};

class EngineAudioDeviceImpl : public EngineAudioDevice, public AudioDeviceObserver {
 public:
  EngineAudioDeviceImpl(tavro::config::IParameterCollection* parameters, int32_t id, int32_t layer)
      : context_(parameters),
        module_(AudioDeviceModuleImpl::Create(&context_, id, layer)),
        layer_(layer) {
    if (module_) module_->AddRef();
  }
  ~EngineAudioDeviceImpl() override {
    if (module_) module_->Release();
  }
  bool ok() const { return module_ != nullptr; }
  AudioDeviceModuleImpl* module() const { return module_; }

  // Module
  int32_t ChangeId(const int32_t id) override { return module_->ChangeId(id); }
  int32_t TimeUntilNextProcess() override { return module_->TimeUntilNextProcess(); }
  int32_t Process() override { return module_->Process(); }

  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override {
    const int32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  int32_t RegisterEventObserver(DeviceEventObserver* observer) override {
    observer_ = observer;
    return module_->RegisterEventObserver(observer ? this : nullptr);
  }
  int32_t RegisterAudioCallback(AudioTransport* callback) override {
    return module_->RegisterAudioCallback(callback);
  }
  void EnableExternalDevice(bool enable) override { module_->EnableExternalDevice(enable); }
  int32_t Init() override { return module_->Init(); }
  int32_t Terminate() override { return module_->Terminate(); }
  int32_t SetPlayoutDevice(uint16_t index) override { return module_->SetPlayoutDevice(index); }
  int32_t SetRecordingDevice(uint16_t index) override { return module_->SetRecordingDevice(index); }
  int32_t SpeakerIsAvailable(bool* available) override {
    return module_->SpeakerIsAvailable(available);
  }
  int32_t InitSpeaker() override { return module_->InitSpeaker(); }
  int32_t MicrophoneIsAvailable(bool* available) override {
    return module_->MicrophoneIsAvailable(available);
  }
  int32_t InitMicrophone() override { return module_->InitMicrophone(); }
  int32_t StereoPlayoutIsAvailable(bool* available) override {
    return module_->StereoPlayoutIsAvailable(available);
  }
  int32_t SetStereoPlayout(bool enable) override { return module_->SetStereoPlayout(enable); }
  int32_t StereoRecordingIsAvailable(bool* available) override {
    return module_->StereoRecordingIsAvailable(available);
  }
  int32_t SetStereoRecording(bool enable) override { return module_->SetStereoRecording(enable); }
  int32_t StopPlayout() override { return module_->StopPlayout(); }
  int32_t StopRecording() override { return module_->StopRecording(); }
  bool Playing() const override { return module_->Playing(); }
  void WakeClock() override { module_->WakeClock(); }
  bool Recording() const override { return module_->Recording(); }
  // No loudspeaker route on a sound-card-less device.
  int32_t GetLoudspeakerStatus(int*) override { return -1; }
  int32_t SetPlayoutSampleRate(uint32_t rate) override {
    return module_->SetPlayoutSampleRate(rate);
  }
  int32_t RuntimeState(int*, int*) override { return -1; }
  int32_t ChangedDeviceKind() override { return 0; }
  bool NextChangedDevice(char*, size_t, int*, int*) override { return false; }
  int32_t RecordingDeviceName(uint16_t index, char* name, char* id) override {
    return module_->RecordingDeviceName(index, name, id);
  }
  int32_t PlayoutDeviceName(uint16_t index, char* name, char* id) override {
    return module_->PlayoutDeviceName(index, name, id);
  }
  int32_t InitRecording() override { return module_->InitRecording(); }
  int32_t StartRecording() override { return module_->StartRecording(); }
  int32_t InitPlayout() override { return module_->InitPlayout(); }
  int32_t StartPlayout() override { return module_->StartPlayout(); }
  int32_t SetSpeakerVolume(uint32_t v) override { return module_->SetSpeakerVolume(v); }
  int32_t SpeakerVolume(uint32_t* v) const override { return module_->SpeakerVolume(v); }
  int32_t SetMicrophoneVolume(uint32_t v) override { return module_->SetMicrophoneVolume(v); }
  int32_t MicrophoneVolume(uint32_t* v) const override { return module_->MicrophoneVolume(v); }
  int32_t MaxSpeakerVolume(uint32_t* v) const override { return module_->MaxSpeakerVolume(v); }
  int32_t MaxMicrophoneVolume(uint32_t* v) const override {
    return module_->MaxMicrophoneVolume(v);
  }
  int32_t MinMicrophoneVolume(uint32_t* v) const override {
    return module_->MinMicrophoneVolume(v);
  }
  int32_t SetSpeakerMute(bool on) override { return module_->SetSpeakerMute(on); }
  int32_t SpeakerMute(bool* on) const override { return module_->SpeakerMute(on); }
  int32_t SetMicrophoneMute(bool on) override { return module_->SetMicrophoneMute(on); }
  int32_t MicrophoneMute(bool* on) const override { return module_->MicrophoneMute(on); }
  int16_t PlayoutDevices() override { return module_->PlayoutDevices(); }
  int16_t RecordingDevices() override { return module_->RecordingDevices(); }
  int32_t SetPlayoutDeviceKind(int32_t kind) override { return module_->SetPlayoutDeviceKind(kind); }
  int32_t SetRecordingDeviceKind(int32_t kind) override {
    return module_->SetRecordingDeviceKind(kind);
  }
  int32_t SetPlayoutDeviceById(const char* id) override { return module_->SelectPlayoutDevice(id); }
  int32_t SetRecordingDeviceById(const char* id) override {
    return module_->SelectRecordingDevice(id);
  }
  int32_t SetRecordingChannel(int32_t channel) override {
    return module_->SetRecordingChannel(channel);
  }
  // The module keeps the layer it was made for.
  int32_t ActiveAudioLayer(int32_t* layer) const override {
    *layer = layer_;
    return 0;
  }
  int32_t CPULoad(uint16_t* load) const override { return module_->CPULoad(load); }
  int32_t SetRecordingSampleRate(uint32_t rate) override { return module_->SetRecordingSampleRate(rate); }
  int32_t RecordingSampleRate(uint32_t* rate) const override { return module_->RecordingSampleRate(rate); }
  int32_t PlayoutSampleRate(uint32_t* rate) const override { return module_->PlayoutSampleRate(rate); }
  int32_t PlayoutIsAvailable(bool* a) override { return module_->PlayoutIsAvailable(a); }
  int32_t pullAudioFrameExtDevice(int32_t samples, int32_t bytesPerSample, int32_t channels,
                                  int32_t sampleRate, void* buffer, int64_t* renderTimeMs,
                                  int32_t* avsyncType) override {
    return module_->pullAudioFrameExtDevice(samples, bytesPerSample, channels, sampleRate, buffer,
                                            renderTimeMs, avsyncType);
  }
  int32_t RecordingIsAvailable(bool* a) override { return module_->RecordingIsAvailable(a); }

  // AudioDeviceObserver: the module's reports in the engine's terms.
  void OnErrorIsReported(int32_t code) override {
    if (observer_) observer_->OnRuntimeError(code);
  }
  void OnWarningIsReported(int32_t code) override {
    if (observer_) observer_->OnRuntimeWarning(code);
  }

 private:
  tavro::media::CollectionApmContext context_;
  AudioDeviceModuleImpl* module_;
  const int32_t layer_;
  DeviceEventObserver* observer_ = nullptr;
  std::atomic<int32_t> refs_{1};
};

}  // namespace

EngineAudioDevice* CreateEngineAudioDevice(tavro::config::IParameterCollection* parameters,
                                           int32_t id, int32_t layer) {
  auto* device = new EngineAudioDeviceImpl(parameters, id, layer);
  if (!device->ok()) {
    delete device;
    return nullptr;
  }
  return device;
}

void SetEngineAudioDeviceParameters(tavro::config::IParameterCollection* parameters) {
  g_parameters.store(parameters);
}

EngineAudioDevice* CreateInstalledEngineAudioDevice(int32_t id, int32_t layer) {
  return CreateEngineAudioDevice(g_parameters.load(), id, layer);
}

AudioDeviceModuleImpl* EngineAudioDeviceModule(EngineAudioDevice* device) {
  auto* impl = dynamic_cast<EngineAudioDeviceImpl*>(device);
  return impl ? impl->module() : nullptr;
}

}  // namespace TavroRTC
