// The chat engine object's neighbours, reached through factories that the
// engine's assembly installs: the audio engine wrapper, the video engine and
// the large-group streaming module. Each interface declares the operations
// the chat engine object calls.
#pragma once

#include "IChatEngine.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

// Handed to the audio side: the collection as its first member.
struct MediaEngineContext {
  config::IParameterCollection* parameters;
  IChatEngine* owner;
};

class IAudioEngineWrapper {
 public:
  virtual ~IAudioEngineWrapper() = default;
  virtual int Init() = 0;
  virtual int Terminate() = 0;
  virtual int updateSettings(const void* callSettings) = 0;
  virtual int startCall() = 0;
  virtual int stopCall() = 0;
  virtual void resetAudioSettings() = 0;
  virtual int isCalling() = 0;
  virtual void notifyWebPeerJoined(int value) = 0;
  virtual void notifyPeerCount(int count) = 0;
  virtual void setStereo(bool stereo) = 0;
  // The audio engine's A/V-sync interface for the video engine.
  virtual void* getVideoSync() = 0;
};

class IVideoEngine {
 public:
  virtual ~IVideoEngine() = default;
  virtual int Init() = 0;
  virtual int terminate() = 0;
  virtual void notifyWebPeerJoined(int value) = 0;
  virtual void notifyPeerCount(int count) = 0;
  // The engine's text form for the profiler.
  virtual const char* toString() = 0;
};

class IStreamingModule {
 public:
  virtual ~IStreamingModule() = default;
  virtual void setLargeGroupCall(bool on) = 0;
  virtual void applyLargeGroupMode(IVideoEngine* engine) = 0;
  virtual void startThread() = 0;
  virtual void release() = 0;  // stops its thread
};

struct ChatEngineFactories {
  IAudioEngineWrapper* (*createAudioEngineWrapper)(MediaEngineContext* context,
                                                   IChatEngineObserver* observer);
  IVideoEngine* (*createVideoEngine)(config::IParameterCollection** parameters,
                                     IChatEngineObserver* observer, void* videoSync);
  IStreamingModule* (*createStreamingModule)(IChatEngine* engine);
  // Answers for getParameters / getParameter (the parameter helper).
  int (*getParameters)(IChatEngine* engine, const char* query, char* result, int* length);
  int (*getParameter)(IChatEngine* engine, const char* key, const char* args,
                      const char** result_text);
};

// Null restores "nothing installed": creation then fails.
void setChatEngineFactories(const ChatEngineFactories* factories);
const ChatEngineFactories* chatEngineFactories();

}  // namespace media
}  // namespace tavro
