// The device manager over its own audio device module (dummy device active)
// and the thread "ADM_THREAD" that runs the module's Process every 500 ms.
// It is the module's transport: a playback test plays a WAV file, a
// recording test passes the recorded signal to the customer's observer.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>

#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/audio_device/include/audio_device_mgr.h"

namespace TavroRTC {

class ApmEngineContext;
class AudioDeviceModuleImpl;
class FrameResampler;
class ThreadWrapper;

class AudioDeviceMgrImpl : public AudioDeviceMgr,
                           public AudioDeviceObserver,
                           public AudioTransport {
 public:
  AudioDeviceMgrImpl(const ApmEngineContext* context, int32_t audioLayer);
  // Owns the context.
  AudioDeviceMgrImpl(std::unique_ptr<ApmEngineContext> context, int32_t audioLayer);

  int getDevicesInfo(AudioDeviceInfoListHolder& holder) override;
  int getDeviceInfoByType(int type, AudioDeviceInfoListHolder& holder) override;
  int getDeviceInfoById(const char* id, AudioDeviceInfo*& info) override;
  int setActiveRecordingDevice(const char* id) override;
  int setActivePlaybackDevice(const char* id) override;
  int getActiveRecordingDevice(AudioDeviceIdText*& id) override;
  int getActivePlaybackDevice(AudioDeviceIdText*& id) override;
  int startPlaybackDeviceTest(const char* path, int repeats) override;
  int stopPlaybackDeviceTest() override;
  int startRecordingDeviceTest(int value) override;
  int stopRecordingDeviceTest() override;
  int getAudioDeviceCapabilities(const char* device, int32_t caps[3]) override;
  int applyRecordingDeviceSettings() override;
  int applyPlaybackDeviceSettings() override;
  int setPlaybackDeviceVolume(int volume) override;
  int setRecordingDeviceVolume(int volume) override;
  int getPlaybackDeviceVolume(int* volume) override;
  int getRecordingDeviceVolume(int* volume) override;
  int setSystemVolume(int volume) override;
  int getSystemVolume(int* volume) override;
  int setSystemMuteState(bool mute) override;
  int getSystemMuteState(bool* mute) override;
  int setPlaybackDeviceMuteState(bool mute) override;
  int setRecordingDeviceMuteState(bool mute) override;
  int getRecordingDeviceMuteState(bool* mute) override;
  int getPlaybackDeviceMuteState(bool* mute) override;
  int registerObserver(AudioDeviceMgrObserver* observer) override;
  int unregisterObserver() override;
  void release() override;

  // AudioDeviceObserver: only the device-change handler acts.
  void OnErrorIsReported(int32_t) override {}
  void OnWarningIsReported(int32_t) override {}
  void OnDeviceChanged() override;

  // AudioTransport, called on the device thread.
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t samplesPerChannel,
                                  uint8_t bytesPerSample, uint8_t channels, uint32_t sampleRate,
                                  uint32_t totalDelayMs, int32_t clockDrift, uint32_t micLevel,
                                  bool keyPressed, uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(uint32_t samplesPerChannel, uint8_t bytesPerSample, uint8_t channels,
                           uint32_t sampleRate, void* samples, uint32_t& samplesOut) override;
  void PushLoopbackData(const int16_t*, int, int) override {}
  int32_t Spare() override { return 0; }

  static constexpr int kFileBlockBytes = 4100;

 private:
  ~AudioDeviceMgrImpl() override;
  bool Ready() const;
  int Traced(int result, const char* operation) const;
  int ListDevices(AudioDeviceInfoListHolder& holder, int direction);
  int FindDevice(const char* id, int direction);
  int CheckWav(FILE* file);
  void CloseFile();

  std::unique_ptr<ApmEngineContext> owned_context_;
  std::unique_ptr<ThreadWrapper> thread_;
  AudioDeviceModuleImpl* module_ = nullptr;
  AudioDeviceMgrObserver* observer_ = nullptr;
  std::mutex lock_;
  FILE* file_ = nullptr;
  int32_t file_channels_ = 0;
  int32_t file_rate_ = 0;
  int32_t file_block_align_ = 0;
  uint8_t file_block_[kFileBlockBytes] = {};
  std::unique_ptr<FrameResampler> resampler_;
  int32_t repeats_ = 1;
  uint32_t data_offset_ = 0;
  bool recording_test_ = false;
  bool playback_test_ = false;
};

}  // namespace TavroRTC
