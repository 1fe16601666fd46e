// The chat engine object's public interface, its observer and the
// process-wide engine event record.
#ifndef TAVRO_MEDIA_ENGINE_ICHAT_ENGINE_H
#define TAVRO_MEDIA_ENGINE_ICHAT_ENGINE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace tavro {
namespace media {

class IAudioEngineWrapper;
class IVideoEngine;

// 37 words written by the audio side as it runs; copied out whole.
struct ChatEngineEventData {
  int words[37];
};

// The process-wide record.
ChatEngineEventData* getChatEngineEventData();

class IChatEngineObserver {
 public:
  struct _tagCameraInfo {
    char name[512];
    char uniqueId[512];
    bool chosen;
  };

  virtual void OnChatEngineEvent(int event) = 0;
  virtual void OnChatEngineError(int error) = 0;
  virtual void OnChatEngineWarning(int warning) = 0;
  // (category << 24) | code.
  virtual void OnChatEngineStatus(int status) = 0;
  virtual void OnAudioDeviceStateChange(const char* deviceId, int deviceType, int state) = 0;
  virtual void OnAudioCurrentDeviceChange(const char* first, const char* second, int a,
                                          int b) = 0;
  virtual void OnVideoDeviceStateChange(const char* deviceId, int deviceType, int state) = 0;
  virtual void OnAudioEffectFinished(int soundId) = 0;
  virtual void OnFirstRemoteAudioDecoded(unsigned int uid) = 0;
  virtual void OnAudioFrameFrozen(unsigned int uid, bool frozen) = 0;
  virtual void OnAudioPlayerDestroyed(unsigned int uid, bool destroyed) = 0;
  // The user's audio codec has no decoder here: its audio cannot be played.
  virtual void OnRemoteAudioUndecodable(unsigned int /*uid*/, const char* /*codec*/) {}
  virtual void OnInternalEngineStatus(int) {}
  virtual void onVideoDeviceDataReport(const std::vector<_tagCameraInfo>& cameras) = 0;
  virtual void OnLocalVideoStateChanged(int state, int error) = 0;
  virtual void OnLocalAudioStateChanged(int state, int error) = 0;

 protected:
  virtual ~IChatEngineObserver() {}
};

// What the engines can do, by kind (0 engine modes, 1 audio codecs, 2 video
// codecs, 3 video features, 4 video FEC, 5 interoperation); the media engine
// adapter turns it into the call layer's capability map and back.
struct EngineCapabilityItem {
  uint8_t id;
  std::string name;
};
using EngineCapabilities = std::map<uint8_t, std::vector<EngineCapabilityItem>>;

// The text answer of getParameter; the caller owns it.
class IParameterResult {
 public:
  virtual ~IParameterResult() {}
  virtual const char* c_str() const = 0;
  virtual int length() const = 0;
  virtual void release() = 0;
};

class IChatEngine {
 public:
  virtual void release() = 0;                                                  // 1
  virtual int init(IChatEngineObserver* observer) = 0;                         // 2
  virtual int initVideo() = 0;                                                 // 3
  virtual int terminate() = 0;                                                 // 4
  virtual int startAudioCall(const void* callSettings) = 0;                    // 5
  virtual int stopCall() = 0;                                                  // 6
  virtual int isInCall() = 0;                                                  // 7
  virtual int setParameters(const char* json) = 0;                             // 8
  virtual int getParameters(const char* query, char* result, int* length) = 0;  // 9
  virtual IAudioEngineWrapper* getAudioEngine() = 0;                           // 10
  virtual IVideoEngine* getVideoEngine() = 0;                                  // 11
  virtual int getEngineEvents(ChatEngineEventData& events) = 0;                // 12
  virtual int setBool(const char* key, bool value) = 0;                        // 13
  virtual int setInt(const char* key, int value) = 0;                          // 14
  virtual int setNumber(const char* key, double value) = 0;                    // 15
  virtual int setString(const char* key, const char* value) = 0;               // 16
  virtual int setObject(const char* key, const char* value) = 0;               // 17
  virtual int getParameter(const char* key, const char* args, IParameterResult** result) = 0;  // 18
  virtual void notifyWebPeerJoined(int value) = 0;                             // 19
  virtual void notifyPeerCount(int count) = 0;                                 // 20
  virtual int getEngineCapabilities(EngineCapabilities& capabilities) = 0;     // 21
  virtual int setEngineCapabilities(const EngineCapabilities& negotiated) = 0;  // 22

 protected:
  virtual ~IChatEngine() {}                                                    // 23, 24

 public:
  virtual const char* toString() = 0;                                          // 25
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_ICHAT_ENGINE_H
