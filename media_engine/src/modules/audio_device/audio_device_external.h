// A device without sound card: once a side is started, its thread
// "external_audio_module_thread", woken by a 10 ms timer, asks the device
// buffer for one block of playout audio and hands it one block of silence
// as recorded audio on every tick, catching up when it falls more than
// 40 ms behind. In the recorder this is the audio clock of the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/audio_device/platform_audio_device.h"

namespace TavroRTC {

class ApmEngineContext;
class CriticalSectionWrapper;
class EventWrapper;
class ThreadWrapper;

class AudioDeviceExternal : public PlatformAudioDevice {
 public:
  AudioDeviceExternal(const ApmEngineContext* context, int32_t id);
  ~AudioDeviceExternal() override;

  int32_t CurrentAudioLayer(int32_t& layer) const override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override { return static_cast<int16_t>(play_index_); }
  int16_t RecordingDevices() override { return static_cast<int16_t>(rec_index_); }
  int32_t PlayoutDeviceName(uint16_t index, char* name, char* guid) override;
  int32_t RecordingDeviceName(uint16_t index, char* name, char* guid) override;
  int32_t DeviceDescriptionQuery1(char* buffer) override;
  int32_t DeviceDescriptionQuery2(char* first, char* second) override;
  int32_t DeviceDescriptionQuery3(char* buffer) override;
  int32_t DeviceDescriptionQuery4(char* first, char* second) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SelectPlayoutDevice(const char* id) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SelectRecordingDevice(const char* id) override;

  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;

  int32_t SpeakerIsAvailable(bool& available) override;
  int32_t InitSpeaker() override { return 0; }
  bool SpeakerIsInitialized() const override { return true; }
  int32_t MicrophoneIsAvailable(bool& available) override;
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return true; }
  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t) override { return 0; }
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& volume) const override;
  int32_t MinSpeakerVolume(uint32_t& volume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t& step) const override;
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t MicrophoneVolume(uint32_t& volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t& volume) const override;
  int32_t MinMicrophoneVolume(uint32_t& volume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t& step) const override;
  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SpeakerMute(bool& enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t MicrophoneMute(bool& enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool) override { return 0; }
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool) override { return 0; }
  int32_t StereoRecording(bool& enabled) const override;
  int32_t SetPlayoutBuffer(uint32_t, uint16_t) override { return 0; }
  int32_t PlayoutBuffer(uint32_t&, uint16_t&) const override { return 0; }
  int32_t PlayoutDelay(uint16_t& delay) const override;
  int32_t RecordingDelay(uint16_t& delay) const override;
  int32_t CPULoad(uint16_t& load) const override;

  bool PlayoutWarning() const override;
  bool PlayoutError() const override;
  bool RecordingWarning() const override;
  bool RecordingError() const override;
  void ClearPlayoutWarning() override;
  void ClearPlayoutError() override;
  void ClearRecordingWarning() override;
  void ClearRecordingError() override;
  // Nothing in the engine raises these; the device's state flags.
  void RaisePlayoutWarning();
  void RaisePlayoutError();
  void RaiseRecordingWarning();
  void RaiseRecordingError();

  void AttachAudioBuffer(AudioDeviceBuffer* buffer) override;

  // True while a device thread exists (also one that would not stop).
  bool HasThread() const;
  // Something may be due again (a remote user's audio arrived): a resting
  // clock restarts at once.
  void WakeClock() override;
  // The clock rests (no timer, no ticks) once the buffer's transport has
  // wanted no block for a second; ClockTicks counts the timer wake-ups
  // handled.
  bool ClockResting() const;
  int64_t ClockTicks() const;

  // The sample rate a device sets on Init: "che.audio.audioSampleRate"
  // within 8000..48000, else 48000 (a larger block would not fit).
  static uint32_t ConfiguredSampleRate(const ApmEngineContext* context, int32_t id);

 protected:
  struct Core;
  // extension: the external-render/capture variant.
  AudioDeviceExternal(const ApmEngineContext* context, int32_t id, bool extension);
  bool PullMode() const;
  // The pull side's view (caller thread): the buffer, whether playout was
  // armed, the playout block and the samples kept at its end.
  AudioDeviceBuffer* PullBuffer() const;
  bool PullArmed() const;
  uint8_t* PullBlock();
  int32_t PullKept() const;
  void SetPullKept(int32_t kept);

  const ApmEngineContext* context_;
  int32_t id_;

 private:
  Core* core_;
  uint16_t rec_index_ = 0;
  uint16_t play_index_ = 0;
};

}  // namespace TavroRTC
