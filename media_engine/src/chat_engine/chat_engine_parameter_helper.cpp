#include "chat_engine/chat_engine_parameter_helper.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "IChatEngine.h"
#include "IVideoEngine.h"
#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "modules/utility/interface/stats_collector.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

namespace {

constexpr int kFailed = -22;
constexpr size_t kNameSize = TavroRTC::EngineAudioDevice::kDeviceNameSize;
constexpr int kCameraNameSize = 512;
constexpr int kNoVideoEngine = -19;

struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

std::string Print(const cJSON* j) {
  char* text = cJSON_PrintUnformatted(j);
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

// The index an argument array starts with; -1 when there is none.
int IndexOf(const cJSON* array) {
  const cJSON* first = cJSON_IsArray(array) ? cJSON_GetArrayItem(array, 0) : nullptr;
  return cJSON_IsNumber(first) ? first->valueint : -1;
}

}  // namespace

ChatEngineParameterHelper::ChatEngineParameterHelper(IChatEngine* engine)
    : audio_(engine ? dynamic_cast<AudioEngineWrapper*>(engine->getAudioEngine()) : nullptr),
      video_(engine ? engine->getVideoEngine() : nullptr) {}

ChatEngineParameterHelper::ChatEngineParameterHelper(AudioEngineWrapper* audio)
    : audio_(audio), video_(nullptr) {}

ChatEngineParameterHelper::ChatEngineParameterHelper(AudioEngineWrapper* audio, IVideoEngine* video)
    : audio_(audio), video_(video) {}

ChatEngineParameterHelper::~ChatEngineParameterHelper() { cJSON_Delete(answer_); }

cJSON* ChatEngineParameterHelper::deviceEntry(bool playout, int index) {
  TavroRTC::ChEHardware* hw = audio_ ? audio_->hardwareInterface() : nullptr;
  if (!hw || index < 0) return nullptr;
  char name[kNameSize] = {};
  char id[kNameSize] = {};
  const int r = playout ? hw->GetPlayoutDeviceName(index, name, id)
                        : hw->GetRecordingDeviceName(index, name, id);
  if (r != 0) return nullptr;
  cJSON* entry = cJSON_CreateArray();
  cJSON_AddItemToArray(entry, cJSON_CreateNumber(index));
  cJSON_AddItemToArray(entry, cJSON_CreateString(id));
  cJSON_AddItemToArray(entry, cJSON_CreateString(name));
  return entry;
}

cJSON* ChatEngineParameterHelper::enumerateAudioDevices(bool playout) {
  TavroRTC::ChEHardware* hw = audio_ ? audio_->hardwareInterface() : nullptr;
  if (!hw) return nullptr;
  int count = 0;
  const int r = playout ? hw->GetNumOfPlayoutDevices(count) : hw->GetNumOfRecordingDevices(count);
  if (r != 0 || count <= 0) return nullptr;
  cJSON* devices = cJSON_CreateArray();
  for (int i = 0; i < count; ++i)
    if (cJSON* entry = deviceEntry(playout, i)) cJSON_AddItemToArray(devices, entry);
  return devices;
}

cJSON* ChatEngineParameterHelper::cameraEntry(int index) {
  if (!video_ || index < 0) return nullptr;
  char name[kCameraNameSize] = {};
  char id[kCameraNameSize] = {};
  if (video_->GetDeviceName(index, name, kCameraNameSize, id, kCameraNameSize) != 0) return nullptr;
  // The engine may fill a buffer to the end.
  name[kCameraNameSize - 1] = '\0';
  id[kCameraNameSize - 1] = '\0';
  cJSON* entry = cJSON_CreateArray();
  cJSON_AddItemToArray(entry, cJSON_CreateNumber(index));
  cJSON_AddItemToArray(entry, cJSON_CreateString(id));
  cJSON_AddItemToArray(entry, cJSON_CreateString(name));
  return entry;
}

cJSON* ChatEngineParameterHelper::enumerateCameras() {
  if (!video_) return nullptr;
  const int count = video_->numOfCaptureDevices();
  if (count <= 0) return nullptr;
  cJSON* cameras = cJSON_CreateArray();
  for (int i = 0; i < count; ++i)
    if (cJSON* entry = cameraEntry(i)) cJSON_AddItemToArray(cameras, entry);
  return cameras;
}

void ChatEngineParameterHelper::addAudioItem(cJSON* answer, cJSON* item) {
  TavroRTC::ChEHardware* hw = audio_->hardwareInterface();
  TavroRTC::ChECodec* codec = audio_->codecInterface();
  if (cJSON_IsString(item)) {
    const std::string name = item->valuestring;
    if (name == "jitterBufferMaxMetric") {
      cJSON_AddNumberToObject(answer, name.c_str(), AudioEngineWrapper::kJitterBufferMaxMetric);
    } else if (name == "codecCount") {
      cJSON_AddNumberToObject(answer, name.c_str(), codec ? codec->NumOfCodecs() : -1);
    } else if (name == "codecs") {
      const int n = codec ? codec->NumOfCodecs() : 0;
      if (n < 1) return;
      cJSON* list = cJSON_AddArrayToObject(answer, name.c_str());
      for (int i = 0; i < n; ++i) {
        TavroRTC::CodecInst c{};
        if (codec->GetCodec(i, c) != 0) continue;
        char text[256];
        snprintf(text, sizeof(text), "%s Freq:%d Rate:%d", c.plname, c.plfreq, c.rate);
        cJSON_AddItemToArray(list, cJSON_CreateString(text));
      }
    } else if (name == "playoutDeviceCount" || name == "recordingDeviceCount") {
      int count = 0;
      const int r = !hw ? -1
                    : name[0] == 'p' ? hw->GetNumOfPlayoutDevices(count)
                                     : hw->GetNumOfRecordingDevices(count);
      if (r == 0) cJSON_AddNumberToObject(answer, name.c_str(), count);
    } else if (name == "playoutDevices" || name == "recordingDevices") {
      if (cJSON* devices = enumerateAudioDevices(name[0] == 'p'))
        cJSON_AddItemToObject(answer, name.c_str(), devices);
    }
    // "muteStatus" and unknown names add nothing.
    return;
  }
  if (cJSON_IsArray(item)) {
    const cJSON* first = cJSON_GetArrayItem(item, 0);
    if (!cJSON_IsString(first)) return;
    const std::string name = first->valuestring;
    if (name != "playoutDeviceName" && name != "recordingDeviceName") return;
    const cJSON* index = cJSON_GetArrayItem(item, 1);
    if (cJSON* entry = deviceEntry(name[0] == 'p', cJSON_IsNumber(index) ? index->valueint : -1))
      cJSON_AddItemToObject(answer, name.c_str(), entry);
  }
}

int ChatEngineParameterHelper::getParameters(const char* query, char* buffer, int* length) {
  if (!query || !length) return -1;
  JsonPtr parsed(cJSON_Parse(query));
  const cJSON* items = parsed ? cJSON_GetObjectItemCaseSensitive(parsed.get(), "audioEngine") : nullptr;
  if (!cJSON_IsArray(items)) {
    *length = 0;
    TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
                         "getParameters(): Invalid parameters");
    return -1;
  }
  const cJSON* first = cJSON_GetArrayItem(items, 0);
  const cJSON* video = cJSON_IsObject(first) ? cJSON_GetObjectItemCaseSensitive(first, "video") : nullptr;
  if (cJSON_IsObject(video)) return cameraParameter(video, buffer, length);
  cJSON_Delete(answer_);
  answer_ = cJSON_CreateObject();
  if (audio_) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, items) addAudioItem(answer_, const_cast<cJSON*>(item));
  }
  JsonPtr wrapped(cJSON_CreateObject());
  cJSON_AddItemToObject(wrapped.get(), "audioEngine", answer_);
  answer_ = nullptr;  // owned by the wrapped answer now
  char* text = cJSON_PrintUnformatted(wrapped.get());
  if (!text) return -1;
  const int n = static_cast<int>(strlen(text)) + 1;
  if (buffer && n <= *length) memcpy(buffer, text, static_cast<size_t>(n));
  *length = n;
  cJSON_free(text);
  return 0;
}

int ChatEngineParameterHelper::cameraParameter(const cJSON* video, char* buffer, int* length) {
  if (!video_) return kNoVideoEngine;
  const cJSON* request = cJSON_GetObjectItemCaseSensitive(video, "getCameraParameter");
  if (!cJSON_IsObject(request)) return 0;
  const cJSON* parameter = request->child;
  if (!parameter || !parameter->string) return 0;
  // The video engine's interface carries no camera parameter texts: every
  // named parameter reads as the empty text.
  const std::string text;
  const int n = static_cast<int>(text.size());
  if (buffer && n <= *length) memcpy(buffer, text.data(), text.size());
  *length = n;
  return 0;
}

int ChatEngineParameterHelper::currentDevice(bool playout, std::string& name) {
  const char* key = playout ? "che.audio.set_playback_device" : "che.audio.set_recording_device";
  MediaEngineParameterCollection* collection = audio_->collection();
  std::string pending;
  if (collection && collection->readString(key, &pending) && !pending.empty()) {
    name = pending;  // copied before the key is cleared
    collection->writeString(key, "");
    return 0;
  }
  TavroRTC::ChEHardware* hw = audio_->hardwareInterface();
  char current[kNameSize] = {};
  if (!hw || (playout ? hw->GetCurrentPlayoutDevice(current)
                      : hw->GetCurrentRecordingDevice(current)) != 0)
    return kFailed;
  name = current;
  return 0;
}

cJSON* ChatEngineParameterHelper::audioValue(const std::string& k, const char* argument) {
  TavroRTC::ChEHardware* hw = audio_->hardwareInterface();
  TavroRTC::ChECodec* codec = audio_->codecInterface();
  if (k == "che.audio.enum_playback" || k == "che.audio.enum_recording")
    return enumerateAudioDevices(k == "che.audio.enum_playback");
  if (k == "che.audio.output.volume" || k == "che.audio.input.volume") {
    if (!hw) return nullptr;
    int volume = 0;
    const int r = k == "che.audio.output.volume" ? hw->GetSpeakerVolume(volume)
                                                  : hw->GetMicrophoneVolume(volume);
    return cJSON_CreateNumber(r == 0 ? volume : 0);
  }
  // The mixed file's state, the effects volume and the record signal volume
  // through the wrapper's getters; negative figures answer -22.
  if (k == "che.audio.game_get_effects_volume") {
    const float volume = audio_->getEffectsVolume();
    return volume < 0 ? nullptr : cJSON_CreateNumber(static_cast<int>(volume * 100.f));
  }
  int (AudioEngineWrapper::*getter)() = nullptr;
  if (k == "che.audio.get_mixing_file_length_ms") getter = &AudioEngineWrapper::getMixingFileLengthMs;
  if (k == "che.audio.get_mixing_file_played_ms") getter = &AudioEngineWrapper::getMixingFilePlayedMs;
  if (k == "che.audio.get_mixing_file_position") getter = &AudioEngineWrapper::getMixingFilePosition;
  if (k == "che.audio.get_file_as_playout_volume") getter = &AudioEngineWrapper::getFileAsPlayoutVolume;
  if (k == "che.audio.get_file_as_playout_publish_volume")
    getter = &AudioEngineWrapper::getFileAsPlayoutPublishVolume;
  if (k == "che.audio.get_record_signal_volume") getter = &AudioEngineWrapper::getRecordSignalVolume;
  if (getter) {
    const int figure = (audio_->*getter)();
    return figure < 0 ? nullptr : cJSON_CreateNumber(figure);
  }
  if (k == "che.audio.get_playback_device_count" || k == "che.audio.get_recording_device_count") {
    int count = 0;
    if (!hw || (k == "che.audio.get_playback_device_count" ? hw->GetNumOfPlayoutDevices(count)
                                                           : hw->GetNumOfRecordingDevices(count)) != 0)
      return nullptr;
    return cJSON_CreateNumber(count);
  }
  if (k == "che.audio.get_playback_device" || k == "che.audio.get_recording_device") {
    std::string name;
    if (currentDevice(k == "che.audio.get_playback_device", name) != 0) return nullptr;
    return cJSON_CreateString(name.c_str());
  }
  if (k == "che.audio.get_playback_device_info" || k == "che.audio.get_recording_device_info") {
    char first[kNameSize] = {};
    char second[kNameSize] = {};
    if (!hw || (k == "che.audio.get_playback_device_info" ? hw->GetCurrentPlayoutDeviceInfo(first, second)
                                                          : hw->GetCurrentRecordingDeviceInfo(first, second)) != 0)
      return nullptr;
    first[kNameSize - 1] = second[kNameSize - 1] = '\0';
    cJSON* info = cJSON_CreateArray();
    cJSON_AddItemToArray(info, cJSON_CreateString(first));
    cJSON_AddItemToArray(info, cJSON_CreateString(second));
    return info;
  }
  if (k == "che.audio.get_playback_device_name" || k == "che.audio.get_recording_device_name") {
    JsonPtr args(argument ? cJSON_Parse(argument) : nullptr);
    return deviceEntry(k == "che.audio.get_playback_device_name", IndexOf(args.get()));
  }
  if (k == "che.audio.codec.send") {
    TavroRTC::CodecInst c{};
    if (!codec || codec->GetSendCodec(c) != 0) return nullptr;
    return cJSON_CreateNumber(c.payload_type);
  }
  return nullptr;
}

cJSON* ChatEngineParameterHelper::videoValue(const std::string& k, const char* argument) {
  if (k == "che.video.local.enum_camera") return enumerateCameras();
  if (k == "che.video.local.get_camera_count") return cJSON_CreateNumber(video_->numOfCaptureDevices());
  if (k == "che.video.local.get_camera_name") {
    JsonPtr args(argument ? cJSON_Parse(argument) : nullptr);
    return cameraEntry(IndexOf(args.get()));
  }
  if (k == "che.video.local.get_camera_id") {
    // The chosen camera as the video engine records it in the collection;
    // the interface has no other current-camera query.
    MediaEngineParameterCollection* collection = audio_ ? audio_->collection() : nullptr;
    std::string id;
    if (!collection || !collection->readString("che.video.local.camera_id", &id) || id.empty())
      return nullptr;
    return cJSON_CreateString(id.c_str());
  }
  return nullptr;
}

int ChatEngineParameterHelper::getParameter(const char* key, const char* argument,
                                            std::string& result) {
  if (!key) return kFailed;
  const std::string k = key;
  JsonPtr value;
  if (k == "che.jtag.data") {
    const std::string report = TavroRTC::StatsCollector::GetReport();
    if (!report.empty()) value.reset(cJSON_CreateString(report.c_str()));
  } else if (k.compare(0, 10, "che.audio.") == 0) {
    if (audio_) value.reset(audioValue(k, argument));
  } else if (k.compare(0, 10, "che.video.") == 0) {
    if (video_) value.reset(videoValue(k, argument));
  }
  if (!value) return kFailed;
  result = Print(value.get());
  return 0;
}

}  // namespace media
}  // namespace tavro
