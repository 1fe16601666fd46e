#include "rtc_sdk/src/main/device_manager.h"

#include <string.h>

#include "rtc_sdk/src/base/json_wrapper.h"

namespace tavro {
namespace rtc {
namespace {

using commons::cjson::JsonWrapper;
using AutoString = util::AutoPtr<util::IString>;

constexpr size_t kTextBuffer = 512;

// Callers hand in 512-byte buffers.
void copyText(char* out, const char* text) {
  if (!out) return;
  const size_t n = text ? strnlen(text, kTextBuffer - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

DeviceManagerBase::DeviceManagerBase(IRtcEngine* engine) : engine_(engine) {
  AParameter param(engine_);
  if (!param) {
    result_ = -7;
    return;
  }
  const int rc = param->getInt("rtc.addref_media_engine", result_);
  if (rc != 0) result_ = rc;
  ready_ = rc == 0 && result_ == 0;
}

DeviceManagerBase::~DeviceManagerBase() {
  if (!ready_) return;
  AParameter param(engine_);
  int ignored = 0;
  if (param) param->getInt("rtc.delref_media_engine", ignored);
}

int DeviceManagerBase::setText(const char* key, const char* value) {
  if (!ready_ || !engine_) return -7;
  AParameter param(engine_);
  if (!param) return -7;
  return param->setString(key, value);
}

int DeviceManagerBase::setIntValue(const char* key, int value, bool anyState) {
  if ((!ready_ && !anyState) || !engine_) return -7;
  AParameter param(engine_);
  if (!param) return -7;
  return param->setInt(key, value);
}

int DeviceManagerBase::setBoolValue(const char* key, bool value, bool anyState) {
  if ((!ready_ && !anyState) || !engine_) return -7;
  AParameter param(engine_);
  if (!param) return -7;
  return param->setBool(key, value);
}

int DeviceManagerBase::getIntValue(const char* key, int* out, bool anyState) {
  if ((!ready_ && !anyState) || !engine_) return -7;
  if (!out) return -2;
  AParameter param(engine_);
  if (!param) return -7;
  int value = 0;
  const int rc = param->getInt(key, value);
  if (rc == 0) *out = value;
  return rc;
}

int DeviceManagerBase::getBoolValue(const char* key, bool* out, bool anyState) {
  if ((!ready_ && !anyState) || !engine_) return -7;
  if (!out) return -2;
  AParameter param(engine_);
  if (!param) return -7;
  bool value = false;
  const int rc = param->getBool(key, value);
  if (rc == 0) *out = value;
  return rc;
}

int DeviceManagerBase::getCurrent(const char* key, char* out) {
  if (!ready_ || !engine_) return -7;
  if (!out) return -2;
  AParameter param(engine_);
  if (!param) return -7;
  AutoString text;
  const int rc = param->getString(key, text);
  if (rc == 0 && text && !text->empty()) copyText(out, text->c_str());
  return rc;
}

int DeviceManagerBase::getInfo(const char* key, char* first, char* second) {
  if (!ready_ || !engine_) return -7;
  if (!first || !second) return -2;
  AParameter param(engine_);
  if (!param) return -7;
  AutoString text;
  const int rc = param->getArray(key, text);
  if (rc != 0) return rc;
  JsonWrapper answer(text ? text->c_str() : nullptr);
  if (!answer.isValid() || !answer.isArray() || answer.getArraySize() < 2) return -1;
  const char* a = answer.getStringValue(0, nullptr);
  const char* b = answer.getStringValue(1, nullptr);
  if (!a || !b) return -1;
  copyText(first, a);
  copyText(second, b);
  return 0;
}

bool DeviceManagerBase::enumerate(const char* key, std::vector<DeviceEntry>& entries) {
  if (!ready_ || !engine_) return false;
  AParameter param(engine_);
  if (!param) return false;
  AutoString text;
  if (param->getArray(key, text) != 0 || !text) return false;
  JsonWrapper answer(text->c_str());
  if (!answer.isValid() || !answer.isArray() || answer.getArraySize() <= 0) return false;
  for (int i = 0; i < answer.getArraySize(); ++i) {
    JsonWrapper device = answer.getArray(i);
    const char* id = device.isValid() ? device.getStringValue(1, nullptr) : nullptr;
    const char* name = device.isValid() ? device.getStringValue(2, nullptr) : nullptr;
    entries.push_back(DeviceEntry{i, name ? name : "", id ? id : ""});
  }
  return true;
}

int DeviceManagerBase::setJson(const char* json) {
  if (!ready_ || !engine_) return -7;
  if (!json) return -2;
  AParameter param(engine_);
  if (!param) return -7;
  return param->setParameters(json);
}

// ---- collections ----

namespace {

int addEntry(std::vector<DeviceEntry>& devices, int index, const char* name, const char* id) {
  if (index < 0 || !id || !*id) return -2;
  devices.push_back(DeviceEntry{index, name ? name : "", id});
  return 0;
}

int copyEntry(const std::vector<DeviceEntry>& devices, int index, char* name, char* id) {
  if (index < 0 || index >= static_cast<int>(devices.size())) return -2;
  copyText(name, devices[index].name.c_str());
  copyText(id, devices[index].id.c_str());
  return 0;
}

}  // namespace

AudioDeviceCollection::AudioDeviceCollection(AudioDeviceManager& manager, bool playback)
    : manager_(manager), playback_(playback) {}

int AudioDeviceCollection::addDevice(int index, const char* name, const char* id) {
  return addEntry(devices_, index, name, id);
}
int AudioDeviceCollection::getCount() { return static_cast<int>(devices_.size()); }
int AudioDeviceCollection::getDevice(int index, char* name, char* id) {
  return copyEntry(devices_, index, name, id);
}
int AudioDeviceCollection::setDevice(const char* id) {
  return playback_ ? manager_.setPlaybackDevice(id) : manager_.setRecordingDevice(id);
}
int AudioDeviceCollection::setApplicationVolume(int volume) {
  if (!playback_) return -4;
  return manager_.setIntValue("che.audio.current.app.volume", volume, true);
}
int AudioDeviceCollection::getApplicationVolume(int& volume) {
  if (!playback_) return -4;
  return manager_.getIntValue("che.audio.current.app.volume", &volume, true);
}
int AudioDeviceCollection::setApplicationMute(bool mute) {
  if (!playback_) return -4;
  return manager_.setBoolValue("che.audio.current.app.mute", mute, true);
}
int AudioDeviceCollection::isApplicationMute(bool& mute) {
  if (!playback_) return -4;
  return manager_.getBoolValue("che.audio.current.app.mute", &mute, true);
}
void AudioDeviceCollection::release() { delete this; }

VideoDeviceCollection::VideoDeviceCollection(VideoDeviceManager& manager) : manager_(manager) {}

int VideoDeviceCollection::addDevice(int index, const char* name, const char* id) {
  return addEntry(devices_, index, name, id);
}
int VideoDeviceCollection::getCount() { return static_cast<int>(devices_.size()); }
int VideoDeviceCollection::getDevice(int index, char* name, char* id) {
  return copyEntry(devices_, index, name, id);
}
int VideoDeviceCollection::setDevice(const char* id) { return manager_.setDevice(id); }
void VideoDeviceCollection::release() { delete this; }

// ---- audio manager ----

IAudioDeviceCollection* AudioDeviceManager::enumerate(bool playback) {
  std::vector<DeviceEntry> entries;
  if (!DeviceManagerBase::enumerate(playback ? "che.audio.enum_playback" : "che.audio.enum_recording", entries))
    return nullptr;
  auto* collection = new AudioDeviceCollection(*this, playback);
  for (const DeviceEntry& e : entries) collection->addDevice(e.index, e.name.c_str(), e.id.c_str());
  return collection;
}

IAudioDeviceCollection* AudioDeviceManager::enumeratePlaybackDevices() { return enumerate(true); }
IAudioDeviceCollection* AudioDeviceManager::enumerateRecordingDevices() { return enumerate(false); }
int AudioDeviceManager::setPlaybackDevice(const char* id) { return setText("che.audio.set_playback_device", id); }
int AudioDeviceManager::setRecordingDevice(const char* id) { return setText("che.audio.set_recording_device", id); }
int AudioDeviceManager::startPlaybackDeviceTest(const char* path) {
  return setText("che.audio.test.start_playback_device", path);
}
int AudioDeviceManager::stopPlaybackDeviceTest() { return setBoolValue("che.audio.test.stop_playback_device", true); }
int AudioDeviceManager::setPlaybackDeviceVolume(int v) { return setIntValue("che.audio.output.volume", v); }
int AudioDeviceManager::getPlaybackDeviceVolume(int* v) { return getIntValue("che.audio.output.volume", v); }
int AudioDeviceManager::setRecordingDeviceVolume(int v) { return setIntValue("che.audio.input.volume", v); }
int AudioDeviceManager::getRecordingDeviceVolume(int* v) { return getIntValue("che.audio.input.volume", v); }
int AudioDeviceManager::setPlaybackDeviceMute(bool m) { return setBoolValue("che.audio.output.mute", m); }
int AudioDeviceManager::getPlaybackDeviceMute(bool* m) { return getBoolValue("che.audio.output.mute", m); }
int AudioDeviceManager::setRecordingDeviceMute(bool m) { return setBoolValue("che.audio.input.mute", m); }
int AudioDeviceManager::getRecordingDeviceMute(bool* m) { return getBoolValue("che.audio.input.mute", m); }
int AudioDeviceManager::startRecordingDeviceTest(int n) { return setIntValue("che.audio.test.start_recording_device", n); }
int AudioDeviceManager::stopRecordingDeviceTest() { return setBoolValue("che.audio.test.stop_recording_device", true); }
int AudioDeviceManager::getPlaybackDevice(char* id) { return getCurrent("che.audio.get_playback_device", id); }
int AudioDeviceManager::getPlaybackDeviceInfo(char* id, char* name) {
  return getInfo("che.audio.get_playback_device_info", id, name);
}
int AudioDeviceManager::getRecordingDevice(char* id) { return getCurrent("che.audio.get_recording_device", id); }
int AudioDeviceManager::getRecordingDeviceInfo(char* id, char* name) {
  return getInfo("che.audio.get_recording_device_info", id, name);
}
int AudioDeviceManager::startAudioDeviceLoopbackTest(int n) {
  return setIntValue("che.audio.test.start_audioDevice_loopback", n);
}
int AudioDeviceManager::stopAudioDeviceLoopbackTest() {
  return setBoolValue("che.audio.test.stop_audioDevice_loopback", true);
}
void AudioDeviceManager::release() { delete this; }
int AudioDeviceManager::setParameters(const char* json) { return setJson(json); }
int AudioDeviceManager::doGetNumOfDevice(int& count, bool playback) {
  return getIntValue(playback ? "che.audio.get_playback_device_count" : "che.audio.get_recording_device_count", &count);
}

// ---- video manager ----

IVideoDeviceCollection* VideoDeviceManager::enumerateVideoDevices() {
  std::vector<DeviceEntry> entries;
  if (!DeviceManagerBase::enumerate("che.video.local.enum_camera", entries)) return nullptr;
  auto* collection = new VideoDeviceCollection(*this);
  for (const DeviceEntry& e : entries) collection->addDevice(e.index, e.name.c_str(), e.id.c_str());
  return collection;
}

int VideoDeviceManager::startDeviceTest(void* view) {
  if (!ready() || !engine()) return -7;
  engine()->enableVideo();
  VideoCanvas canvas{view, 1, 0, nullptr};
  engine()->setupLocalVideo(canvas);
  return engine()->startPreview();
}

int VideoDeviceManager::stopDeviceTest() {
  if (!ready() || !engine()) return -7;
  const int rc = engine()->stopPreview();
  if (rc != 0) return rc;
  VideoCanvas canvas{nullptr, 1, 0, nullptr};
  return engine()->setupLocalVideo(canvas);
}

int VideoDeviceManager::setDevice(const char* id) { return setText("che.video.local.camera_id", id); }
int VideoDeviceManager::getDevice(char* id) { return getCurrent("che.video.local.get_camera_id", id); }
void VideoDeviceManager::release() { delete this; }
int VideoDeviceManager::getDevice(int* /*index*/) { return -4; }
int VideoDeviceManager::setDevice(int index) { return setIntValue("che.video.local.camera_index", index); }
int VideoDeviceManager::setParameters(const char* json) { return setJson(json); }
int VideoDeviceManager::doGetNumOfDevice(int& count) { return getIntValue("che.video.local.get_camera_count", &count); }

}  // namespace rtc
}  // namespace tavro
