// The audio device manager API: listing devices, choosing the active ones,
// volume and mute, and the playback (WAV file) and recording device tests.
// Results: 0; -1 no module or not initialised; -2 bad argument, file or
// device; -3 the module refused; -4 not a usable WAV file; -5 unsupported.
#pragma once

#include <cstdint>
#include <memory>

namespace TavroRTC {

class ApmEngineContext;

class AudioDeviceInfo {
 public:
  virtual const char* id() const = 0;
  virtual const char* name() const = 0;
  virtual int32_t kind() const = 0;
  // 1 playback, 0 recording.
  virtual int32_t direction() const = 0;
  virtual void release() = 0;

 protected:
  virtual ~AudioDeviceInfo() = default;
};

class AudioDeviceInfoList {
 public:
  // The description at the cursor, or null past the end.
  virtual const AudioDeviceInfo* Current() const = 0;
  // True when the advanced cursor holds a description.
  virtual bool MoveNext() = 0;
  virtual void Reset() = 0;
  virtual int32_t Count() const = 0;
  virtual void release() = 0;

 protected:
  virtual ~AudioDeviceInfoList() = default;
};

// Out argument of the list operations; a new list releases the held one.
struct AudioDeviceInfoListHolder {
  AudioDeviceInfoList* list = nullptr;
  bool holds = false;
  void Set(AudioDeviceInfoList* l) {
    if (holds && list) list->release();
    list = l;
    holds = l != nullptr;
  }
  ~AudioDeviceInfoListHolder() { Set(nullptr); }
};

class AudioDeviceIdText {
 public:
  virtual bool empty() const = 0;
  virtual const char* c_str() const = 0;
  virtual const char* data() const = 0;
  virtual uint32_t length() const = 0;
  virtual void release() = 0;

 protected:
  virtual ~AudioDeviceIdText() = default;
};

struct AudioDeviceEvent {
  int32_t type;  // 0: the device list changed
};

class AudioDeviceMgrObserver {
 public:
  virtual void onDeviceEvent(const AudioDeviceEvent& event) = 0;
  // The first sample of every recorded block while a recording test runs.
  virtual void onRecordingSample(uint16_t value) = 0;

 protected:
  virtual ~AudioDeviceMgrObserver() = default;
};

class AudioDeviceMgr {
 public:
  virtual int getDevicesInfo(AudioDeviceInfoListHolder& holder) = 0;
  // type 1 playback, 0 recording; else -2.
  virtual int getDeviceInfoByType(int type, AudioDeviceInfoListHolder& holder) = 0;
  virtual int getDeviceInfoById(const char* id, AudioDeviceInfo*& info) = 0;
  virtual int setActiveRecordingDevice(const char* id) = 0;
  virtual int setActivePlaybackDevice(const char* id) = 0;
  virtual int getActiveRecordingDevice(AudioDeviceIdText*& id) = 0;
  virtual int getActivePlaybackDevice(AudioDeviceIdText*& id) = 0;
  virtual int startPlaybackDeviceTest(const char* path, int repeats) = 0;
  virtual int stopPlaybackDeviceTest() = 0;
  virtual int startRecordingDeviceTest(int value) = 0;
  virtual int stopRecordingDeviceTest() = 0;
  virtual int getAudioDeviceCapabilities(const char* device, int32_t caps[3]) = 0;
  virtual int applyRecordingDeviceSettings() = 0;
  virtual int applyPlaybackDeviceSettings() = 0;
  virtual int setPlaybackDeviceVolume(int volume) = 0;
  virtual int setRecordingDeviceVolume(int volume) = 0;
  virtual int getPlaybackDeviceVolume(int* volume) = 0;
  virtual int getRecordingDeviceVolume(int* volume) = 0;
  virtual int setSystemVolume(int volume) = 0;
  virtual int getSystemVolume(int* volume) = 0;
  virtual int setSystemMuteState(bool mute) = 0;
  virtual int getSystemMuteState(bool* mute) = 0;
  virtual int setPlaybackDeviceMuteState(bool mute) = 0;
  virtual int setRecordingDeviceMuteState(bool mute) = 0;
  virtual int getRecordingDeviceMuteState(bool* mute) = 0;
  virtual int getPlaybackDeviceMuteState(bool* mute) = 0;
  virtual int registerObserver(AudioDeviceMgrObserver* observer) = 0;
  virtual int unregisterObserver() = 0;
  virtual void release() = 0;

 protected:
  virtual ~AudioDeviceMgr() = default;
};

// The manager over a new module (layer 0, module id 0); it owns the context.
AudioDeviceMgr* CreateAudioDeviceMgrImpl(std::unique_ptr<ApmEngineContext> context);

}  // namespace TavroRTC
