// The operations the audio device module forwards to its active device.
// Every operation a device does not override answers -1 (or the neutral
// value for the few that return a flag).
#pragma once

#include <cstdint>

#include "modules/audio_device/include/audio_device_defines.h"

namespace TavroRTC {

class AudioDeviceBuffer;

class PlatformAudioDevice {
 public:
  virtual ~PlatformAudioDevice() = default;

  virtual int32_t CurrentAudioLayer(int32_t& /*layer*/) const { return -1; }
  virtual int32_t Init() { return -1; }
  virtual int32_t Terminate() { return -1; }
  virtual bool Initialized() const { return false; }

  virtual int16_t PlayoutDevices() { return -1; }
  virtual int16_t RecordingDevices() { return -1; }
  virtual int32_t PlayoutDeviceName(uint16_t, char*, char*) { return -1; }
  virtual int32_t RecordingDeviceName(uint16_t, char*, char*) { return -1; }
  virtual int32_t DeviceDescriptionQuery1(char*) { return -1; }
  virtual int32_t DeviceDescriptionQuery2(char*, char*) { return 0; }
  virtual int32_t DeviceDescriptionQuery3(char*) { return -1; }
  virtual int32_t DeviceDescriptionQuery4(char*, char*) { return 0; }
  virtual int32_t SetPlayoutDevice(uint16_t) { return -1; }
  virtual int32_t SelectPlayoutDevice(const char*) { return -1; }
  virtual int32_t SetRecordingDevice(uint16_t) { return -1; }
  virtual int32_t SelectRecordingDevice(const char*) { return -1; }
  virtual int32_t SetPlayoutDeviceKind(int32_t) { return -1; }
  virtual int32_t SetRecordingDeviceKind(int32_t) { return -1; }

  virtual int32_t PlayoutIsAvailable(bool&) { return -1; }
  virtual int32_t InitPlayout() { return -1; }
  virtual bool PlayoutIsInitialized() const { return false; }
  virtual int32_t RecordingIsAvailable(bool&) { return -1; }
  virtual int32_t InitRecording() { return -1; }
  virtual bool RecordingIsInitialized() const { return false; }

  virtual int32_t EnableHeadsetMonitoring(bool) { return 0; }
  virtual int32_t SetHeadsetMonitoringVolume(int32_t) { return 0; }
  virtual int32_t SetHeadsetMonitoringEffect(int32_t, int32_t, float) { return 0; }

  virtual int32_t StartPlayout() { return -1; }
  virtual int32_t StopPlayout() { return -1; }
  virtual bool Playing() const { return false; }
  virtual int32_t StartRecording() { return -1; }
  virtual int32_t StopRecording() { return -1; }
  virtual bool Recording() const { return false; }

  virtual int32_t SpeakerIsAvailable(bool&) { return -1; }
  virtual int32_t InitSpeaker() { return -1; }
  virtual bool SpeakerIsInitialized() const { return false; }
  virtual int32_t MicrophoneIsAvailable(bool&) { return -1; }
  virtual int32_t InitMicrophone() { return -1; }
  virtual bool MicrophoneIsInitialized() const { return false; }
  virtual int32_t SpeakerVolumeIsAvailable(bool&) { return -1; }
  virtual int32_t SetSpeakerVolume(uint32_t) { return -1; }
  virtual int32_t SpeakerVolume(uint32_t&) const { return -1; }
  virtual int32_t MaxSpeakerVolume(uint32_t&) const { return -1; }
  virtual int32_t MinSpeakerVolume(uint32_t&) const { return -1; }
  virtual int32_t SpeakerVolumeStepSize(uint16_t&) const { return -1; }
  virtual int32_t MicrophoneVolumeIsAvailable(bool&) { return -1; }
  virtual int32_t SetMicrophoneVolume(uint32_t) { return -1; }
  virtual int32_t MicrophoneVolume(uint32_t&) const { return -1; }
  virtual int32_t MaxMicrophoneVolume(uint32_t&) const { return -1; }
  virtual int32_t MinMicrophoneVolume(uint32_t&) const { return -1; }
  virtual int32_t MicrophoneVolumeStepSize(uint16_t&) const { return -1; }
  virtual int32_t SpeakerMuteIsAvailable(bool&) { return -1; }
  virtual int32_t SetSpeakerMute(bool) { return -1; }
  virtual int32_t SpeakerMute(bool&) const { return -1; }
  virtual int32_t MicrophoneMuteIsAvailable(bool&) { return -1; }
  virtual int32_t SetMicrophoneMute(bool) { return -1; }
  virtual int32_t MicrophoneMute(bool&) const { return -1; }
  virtual int32_t StereoPlayoutIsAvailable(bool&) { return -1; }
  virtual int32_t SetStereoPlayout(bool) { return -1; }
  virtual int32_t StereoPlayout(bool&) const { return -1; }
  virtual int32_t StereoRecordingIsAvailable(bool&) { return -1; }
  virtual int32_t SetStereoRecording(bool) { return -1; }
  virtual int32_t StereoRecording(bool&) const { return -1; }
  virtual int32_t SetPlayoutBuffer(uint32_t, uint16_t) { return -1; }
  virtual int32_t PlayoutBuffer(uint32_t&, uint16_t&) const { return -1; }
  virtual int32_t PlayoutDelay(uint16_t&) const { return 0; }
  virtual int32_t RecordingDelay(uint16_t&) const { return 0; }
  virtual int32_t CPULoad(uint16_t&) const { return -1; }
  virtual int32_t SetRecordingSampleRate(uint32_t) { return -1; }
  virtual int32_t SetPlayoutSampleRate(uint32_t) { return -1; }
  virtual int32_t DeviceControl(int32_t, const void*, int32_t, void*, int32_t) { return -1; }
  virtual int32_t pullAudioFrameExtDevice(int32_t, int32_t, int32_t, int32_t, void*, int64_t*,
                                          int32_t*) {
    return -1;
  }

  virtual bool PlayoutWarning() const { return false; }
  virtual bool PlayoutError() const { return false; }
  virtual bool RecordingWarning() const { return false; }
  virtual bool RecordingError() const { return false; }
  virtual void ClearPlayoutWarning() {}
  virtual void ClearPlayoutError() {}
  virtual void ClearRecordingWarning() {}
  virtual void ClearRecordingError() {}

  virtual void AttachAudioBuffer(AudioDeviceBuffer*) {}
  // Restarts a clock that rests because nothing was due.
  virtual void WakeClock() {}

  void SetEventObserver(AudioDeviceObserver* observer) { observer_ = observer; }

 protected:
  AudioDeviceObserver* observer_ = nullptr;
};

}  // namespace TavroRTC
