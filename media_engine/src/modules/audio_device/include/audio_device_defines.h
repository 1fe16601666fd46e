// The callback faces between the audio device module and its user: the
// transport that takes recorded audio and supplies playout audio, and the
// observer of device warnings and errors.
#pragma once

#include <cstdint>

namespace TavroRTC {

// Device callbacks, in slot order: capture push, playout pull, loopback
// push, spare. The chat-engine audio implements it.
class AudioTransport {
 public:
  virtual int32_t RecordedDataIsAvailable(const void* samples, uint32_t samplesPerChannel,
                                          uint8_t bytesPerSample, uint8_t channels,
                                          uint32_t sampleRate, uint32_t totalDelayMs,
                                          int32_t clockDrift, uint32_t micLevel, bool keyPressed,
                                          uint32_t& newMicLevel) = 0;
  virtual int32_t NeedMorePlayData(uint32_t samplesPerChannel, uint8_t bytesPerSample,
                                   uint8_t channels, uint32_t sampleRate, void* samples,
                                   uint32_t& samplesOut) = 0;
  virtual void PushLoopbackData(const int16_t* samples, int samplesPerChannel, int channels) = 0;
  virtual int32_t Spare() = 0;
  // False while no block is wanted: the device's clock may then rest until
  // it is woken. A transport that cannot tell keeps the clock running.
  virtual bool ClockDue() { return true; }

 protected:
  virtual ~AudioTransport() = default;
};

class AudioDeviceObserver {
 public:
  enum ErrorCode { kRecordingError = 0, kPlayoutError = 1 };
  enum WarningCode { kRecordingWarning = 2, kPlayoutWarning = 3 };

  virtual void OnErrorIsReported(int32_t code) = 0;
  virtual void OnWarningIsReported(int32_t code) = 0;
  // Never called by the module itself.
  virtual void OnDeviceChanged() {}

 protected:
  virtual ~AudioDeviceObserver() = default;
};

enum AudioLayer {
  kPlatformDefaultAudio = 0,
  kWindowsWaveAudio = 1,
  kWindowsCoreAudio = 2,
  kLinuxAlsaAudio = 4,
  kDummyAudio = 6,
  kAndroidOpenslAudio = 7,
  kiOSRemoteAudio = 8,
  kiOSVPIOAudio = 9,
};

// The module's failure codes of its state operations.
enum AudioDeviceError {
  kAdmErrInit = 1005,
  kAdmErrInitPlayout = 1008,
  kAdmErrStartPlayout = 1009,
  kAdmErrStopPlayout = 1010,
  kAdmErrInitRecording = 1011,
  kAdmErrStartRecording = 1012,
  kAdmErrStopRecording = 1013,
  kAdmErrDeviceCommand1 = 1022,
  kAdmErrDeviceCommand2 = 1023,
  kAdmErrDeviceCommand3 = 1024,
};

// Largest 10 ms block a device moves: 192000 Hz mono or 96000 Hz stereo.
constexpr int kDeviceBlockBytes = 3840;

}  // namespace TavroRTC
