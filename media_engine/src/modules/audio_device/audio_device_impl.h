// The media engine's audio device module: owns the device buffer, the dummy
// device, the sound-card-less external device and, when the engine is set
// up for an external capture or render path, the extension device; forwards
// almost every operation to the active one and reports device warnings and
// errors from its periodic Process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/utility/interface/module.h"
#include "system_wrappers/interface/atomic32.h"

namespace TavroRTC {

class ApmEngineContext;
class AudioDeviceExternal;
class AudioDeviceExternalExtend;
class CriticalSectionWrapper;
class DummyAudioDevice;
class PlatformAudioDevice;

class AudioDeviceModuleImpl : public Module {
 public:
  // The reference-counted module with a count of 0, or null.
  static AudioDeviceModuleImpl* Create(const ApmEngineContext* context, int32_t id,
                                       int32_t audioLayer);
  // The process-wide lock held around every observer call.
  static int32_t SetCallbackCritSect(CriticalSectionWrapper* lock);

  virtual int32_t AddRef();
  // Deletes the module when the count reaches 0.
  virtual int32_t Release();

  // Module
  int32_t ChangeId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t CurrentAudioLayer(int32_t& layer) const;
  int32_t EnableExternalDevice(bool enable);
  int32_t pullAudioFrameExtDevice(int32_t samples, int32_t bytesPerSample, int32_t channels,
                                  int32_t samplesPerSec, void* buffer, int64_t* renderTimeMs,
                                  int32_t* avsyncType);
  int32_t LastError() const { return last_error_; }
  int32_t RegisterEventObserver(AudioDeviceObserver* observer);
  int32_t RegisterAudioCallback(AudioTransport* transport);

  int32_t Init();
  int32_t Terminate();
  bool Initialized() const;

  int16_t PlayoutDevices();
  int16_t RecordingDevices();
  int32_t PlayoutDeviceName(uint16_t index, char* name, char* guid);
  int32_t RecordingDeviceName(uint16_t index, char* name, char* guid);
  int32_t DeviceDescriptionQuery1(char* buffer);
  int32_t DeviceDescriptionQuery3(char* buffer);
  int32_t SetPlayoutDevice(uint16_t index);
  int32_t SetPlayoutDeviceKind(int32_t kind);
  int32_t SelectPlayoutDevice(const char* deviceId);
  int32_t SetRecordingDevice(uint16_t index);
  int32_t SetRecordingDeviceKind(int32_t kind);
  int32_t SelectRecordingDevice(const char* deviceId);

  int32_t PlayoutIsAvailable(bool* available);
  int32_t InitPlayout();
  bool PlayoutIsInitialized() const;
  int32_t RecordingIsAvailable(bool* available);
  int32_t InitRecording();
  bool RecordingIsInitialized() const;

  int32_t EnableHeadsetMonitoring(bool enable);
  int32_t SetHeadsetMonitoringVolume(int32_t percent);
  int32_t SetHeadsetMonitoringEffect(int32_t type, int32_t parameter, float value);

  int32_t StartPlayout();
  int32_t StopPlayout();
  bool Playing() const;
  // To the active device (and the extension): a resting clock restarts.
  void WakeClock();
  int32_t StartRecording();
  int32_t StopRecording();
  bool Recording() const;

  int32_t SpeakerIsAvailable(bool* available);
  int32_t InitSpeaker();
  bool SpeakerIsInitialized() const;
  int32_t MicrophoneIsAvailable(bool* available);
  int32_t InitMicrophone();
  bool MicrophoneIsInitialized() const;
  int32_t SpeakerVolumeIsAvailable(bool* available);
  int32_t SetSpeakerVolume(uint32_t volume);
  int32_t SpeakerVolume(uint32_t* volume) const;
  int32_t MaxSpeakerVolume(uint32_t* volume) const;
  int32_t MinSpeakerVolume(uint32_t* volume) const;
  int32_t SpeakerVolumeStepSize(uint16_t* step) const;
  int32_t MicrophoneVolumeIsAvailable(bool* available);
  int32_t SetMicrophoneVolume(uint32_t volume);
  int32_t MicrophoneVolume(uint32_t* volume) const;
  int32_t MaxMicrophoneVolume(uint32_t* volume) const;
  int32_t MinMicrophoneVolume(uint32_t* volume) const;
  int32_t MicrophoneVolumeStepSize(uint16_t* step) const;
  int32_t SetSpeakerMute(bool enable);
  int32_t SpeakerMute(bool* enabled) const;
  int32_t SetMicrophoneMute(bool enable);
  int32_t MicrophoneMute(bool* enabled) const;

  int32_t StereoPlayoutIsAvailable(bool* available) const;
  int32_t SetStereoPlayout(bool enable);
  int32_t StereoPlayout(bool* enabled) const;
  int32_t StereoRecordingIsAvailable(bool* available) const;
  int32_t SetStereoRecording(bool enable);
  int32_t StereoRecording(bool* enabled) const;
  int32_t SetRecordingChannel(int32_t channel);
  int32_t RecordingChannel(int32_t* channel) const;

  int32_t SetPlayoutBuffer(uint32_t type, uint16_t sizeMS);
  int32_t PlayoutBuffer(uint32_t* type, uint16_t* sizeMS) const;
  int32_t PlayoutDelay(uint16_t* delayMS) const;
  int32_t RecordingDelay(uint16_t* delayMS) const;
  int32_t CPULoad(uint16_t* load) const;

  int32_t StartOutputFileRecording(const char* fileName);
  int32_t StopOutputFileRecording();
  int32_t StartInputFileRecording(const char* fileName);
  int32_t StopInputFileRecording();

  int32_t SetRecordingSampleRate(uint32_t rate);
  int32_t RecordingSampleRate(uint32_t* rate) const;
  int32_t SetPlayoutSampleRate(uint32_t rate);
  int32_t PlayoutSampleRate(uint32_t* rate) const;
  int32_t DeviceControl(int32_t command, const void* input, int32_t inputSize, void* output,
                        int32_t outputSize);

  uint32_t RecordedFrameCount() const { return buffer_.RecordedFrameCount(); }
  uint32_t PlayoutFrameCount() const { return buffer_.PlayoutFrameCount(); }

  // The device operations are forwarded to (for diagnostics and tests).
  PlatformAudioDevice* ActiveDevice() const { return active_.load(); }
  AudioDeviceExternalExtend* ExtensionDevice() const { return extend_.get(); }

 protected:
  AudioDeviceModuleImpl(const ApmEngineContext* context, int32_t id, int32_t audioLayer);
  virtual ~AudioDeviceModuleImpl();

 private:
  int32_t CreatePlatformSpecificObjects();
  int32_t AttachAudioBuffer();
  bool SwitchOn(const char* key) const;
  bool RenderToExtension() const;
  bool CaptureToExtension() const;
  void ReportWarning(PlatformAudioDevice* device, bool playout);
  void ReportError(PlatformAudioDevice* device, bool playout);

  const ApmEngineContext* context_;
  std::unique_ptr<CriticalSectionWrapper> audio_callback_lock_;
  std::unique_ptr<CriticalSectionWrapper> second_lock_;
  AudioDeviceObserver* observer_ = nullptr;
  // Swapped on the owner's thread while Process reads it on another.
  std::atomic<PlatformAudioDevice*> active_{nullptr};
  PlatformAudioDevice* Active() const { return active_.load(); }
  AudioDeviceBuffer buffer_;
  std::unique_ptr<DummyAudioDevice> dummy_;
  std::unique_ptr<AudioDeviceExternal> external_;
  bool external_enabled_ = false;
  std::unique_ptr<AudioDeviceExternalExtend> extend_;
  int32_t id_;
  int64_t last_process_ms_;
  bool initialized_ = false;
  int32_t last_error_ = 0;
  int64_t last_play_warning_ms_;
  int64_t last_rec_warning_ms_;
  Atomic32 ref_count_;
};

}  // namespace TavroRTC
