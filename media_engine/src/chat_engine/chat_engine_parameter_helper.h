// The chat engine's answers to parameter queries: a JSON batch into a caller
// buffer, and single keys as JSON text. Built on the stack for each call.
#pragma once

#include <string>

struct cJSON;

namespace tavro {
namespace media {

class AudioEngineWrapper;
class IChatEngine;
class IVideoEngine;

class ChatEngineParameterHelper {
 public:
  explicit ChatEngineParameterHelper(IChatEngine* engine);
  // The audio side only (null: none).
  explicit ChatEngineParameterHelper(AudioEngineWrapper* audio);
  // Either may be null.
  ChatEngineParameterHelper(AudioEngineWrapper* audio, IVideoEngine* video);
  ~ChatEngineParameterHelper();
  ChatEngineParameterHelper(const ChatEngineParameterHelper&) = delete;
  ChatEngineParameterHelper& operator=(const ChatEngineParameterHelper&) = delete;

  int setBool(const char*, bool) { return -22; }
  int setInt(const char*, int) { return -22; }
  int setNumber(const char*, double) { return -22; }
  int setString(const char*, const char*) { return -22; }
  int setObject(const char*, const char*) { return -22; }

  // *length: the buffer's size in, the answer's size (with its terminator)
  // out; a null buffer or a too-small size asks for the size only.
  int getParameters(const char* query, char* buffer, int* length);
  // 0 with the answer's JSON text in result, -22 otherwise.
  int getParameter(const char* key, const char* argument, std::string& result);

  // [[index, id, name], ...] of the playout or recording devices; null when
  // there are none or no engine to ask. The caller owns the array.
  cJSON* enumerateAudioDevices(bool playout);
  // [[index, unique id, name], ...] of the capture devices; null when there
  // are none or no video engine.
  cJSON* enumerateCameras();

 private:
  // [index, id, name] of one device; null when its query fails.
  cJSON* deviceEntry(bool playout, int index);
  // The current device's name; the pending "che.audio.set_..._device" name
  // first, once.
  int currentDevice(bool playout, std::string& name);
  void addAudioItem(cJSON* answer, cJSON* item);
  // [index, unique id, name] of one camera; null when its query fails.
  cJSON* cameraEntry(int index);
  cJSON* audioValue(const std::string& key, const char* argument);
  cJSON* videoValue(const std::string& key, const char* argument);
  int cameraParameter(const cJSON* video, char* buffer, int* length);

  AudioEngineWrapper* audio_;
  IVideoEngine* video_;
  cJSON* answer_ = nullptr;
};

}  // namespace media
}  // namespace tavro
