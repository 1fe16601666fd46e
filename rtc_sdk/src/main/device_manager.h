// The device managers and collections handed out as interfaces 1 and 2.
// They touch no device: each operation forwards one parameter key to the
// engine's parameter interface, and the media engine answers it.
#pragma once

#include <string>
#include <vector>

#include "rtc_sdk/include/IRtcEngine.h"

namespace tavro {
namespace rtc {

struct DeviceEntry {
  int index;
  std::string name;
  std::string id;
};

// Holds the media-engine reference the managers take while they live.
class DeviceManagerBase {
 public:
  explicit DeviceManagerBase(IRtcEngine* engine);
  // Drops the reference of a ready manager.
  virtual ~DeviceManagerBase();
  DeviceManagerBase(const DeviceManagerBase&) = delete;
  DeviceManagerBase& operator=(const DeviceManagerBase&) = delete;

  // 0 when the manager is ready, otherwise what `queryInterface` returns.
  int result() const { return result_; }
  bool ready() const { return ready_; }
  IRtcEngine* engine() const { return engine_; }

 // One parameter operation each; -7 without a ready manager (unless
  // `anyState`), an engine or a parameter interface.
  int setText(const char* key, const char* value);
  int setIntValue(const char* key, int value, bool anyState = false);
  int setBoolValue(const char* key, bool value, bool anyState = false);
  int getIntValue(const char* key, int* out, bool anyState = false);
  int getBoolValue(const char* key, bool* out, bool anyState = false);
  // Current device text into a 512-byte buffer.
  int getCurrent(const char* key, char* out);
  // Elements 0 and 1 of an array answer into two 512-byte buffers.
  int getInfo(const char* key, char* first, char* second);
  // The enumeration answer's entries; false without an answer or entries.
  bool enumerate(const char* key, std::vector<DeviceEntry>& entries);
  int setJson(const char* json);

 private:
  IRtcEngine* engine_;
  bool ready_ = false;
  int result_ = 1;
};

class AudioDeviceManager;
class VideoDeviceManager;

class AudioDeviceCollection : public IAudioDeviceCollection {
 public:
  AudioDeviceCollection(AudioDeviceManager& manager, bool playback);
  int addDevice(int index, const char* name, const char* id);

  int getCount() override;
  int getDevice(int index, char* name, char* id) override;
  int setDevice(const char* id) override;
  int setApplicationVolume(int volume) override;
  int getApplicationVolume(int& volume) override;
  int setApplicationMute(bool mute) override;
  int isApplicationMute(bool& mute) override;
  void release() override;

 private:
  AudioDeviceManager& manager_;
  bool playback_;
  std::vector<DeviceEntry> devices_;
};

class VideoDeviceCollection : public IVideoDeviceCollection {
 public:
  explicit VideoDeviceCollection(VideoDeviceManager& manager);
  int addDevice(int index, const char* name, const char* id);

  int getCount() override;
  int getDevice(int index, char* name, char* id) override;
  int setDevice(const char* id) override;
  void release() override;

 private:
  VideoDeviceManager& manager_;
  std::vector<DeviceEntry> devices_;
};

class AudioDeviceManager : public IAudioDeviceManager, public DeviceManagerBase {
 public:
  explicit AudioDeviceManager(IRtcEngine* engine) : DeviceManagerBase(engine) {}

  IAudioDeviceCollection* enumeratePlaybackDevices() override;
  IAudioDeviceCollection* enumerateRecordingDevices() override;
  int setPlaybackDevice(const char* id) override;
  int setRecordingDevice(const char* id) override;
  int startPlaybackDeviceTest(const char* testAudioFilePath) override;
  int stopPlaybackDeviceTest() override;
  int setPlaybackDeviceVolume(int volume) override;
  int getPlaybackDeviceVolume(int* volume) override;
  int setRecordingDeviceVolume(int volume) override;
  int getRecordingDeviceVolume(int* volume) override;
  int setPlaybackDeviceMute(bool mute) override;
  int getPlaybackDeviceMute(bool* mute) override;
  int setRecordingDeviceMute(bool mute) override;
  int getRecordingDeviceMute(bool* mute) override;
  int startRecordingDeviceTest(int indicationInterval) override;
  int stopRecordingDeviceTest() override;
  int getPlaybackDevice(char* id) override;
  int getPlaybackDeviceInfo(char* id, char* name) override;
  int getRecordingDevice(char* id) override;
  int getRecordingDeviceInfo(char* id, char* name) override;
  int startAudioDeviceLoopbackTest(int indicationInterval) override;
  int stopAudioDeviceLoopbackTest() override;
  void release() override;

  int setParameters(const char* json);
  int doGetNumOfDevice(int& count, bool playback);

 private:
  IAudioDeviceCollection* enumerate(bool playback);
};

class VideoDeviceManager : public IVideoDeviceManager, public DeviceManagerBase {
 public:
  explicit VideoDeviceManager(IRtcEngine* engine) : DeviceManagerBase(engine) {}

  IVideoDeviceCollection* enumerateVideoDevices() override;
  int startDeviceTest(void* view) override;
  int stopDeviceTest() override;
  int setDevice(const char* id) override;
  int getDevice(char* id) override;
  void release() override;

  int getDevice(int* index);  // not supported: -4
  int setDevice(int index);
  int setParameters(const char* json);
  int doGetNumOfDevice(int& count);
};

}  // namespace rtc
}  // namespace tavro
