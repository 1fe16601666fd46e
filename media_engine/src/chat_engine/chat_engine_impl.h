// The media engine's top-level object: owns the audio engine wrapper and the
// video engine, starts and stops the audio call, hands out the engine events.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "IChatEngine.h"
#include "chat_engine/engine_seams.h"
#include "modules/utility/interface/data_recorder.h"
#include "modules/utility/interface/profiler.h"

namespace tavro {
namespace media {

// Its data-recorder text is the profiler's view of the engine.
class ChatEngineImpl : public IChatEngine, public TavroRTC::DataRecorder {
 public:
  explicit ChatEngineImpl(config::IParameterCollection* parameters);
  ~ChatEngineImpl() override;

  void release() override;
  int init(IChatEngineObserver* observer) override;
  int initVideo() override;
  int terminate() override;
  int startAudioCall(const void* callSettings) override;
  int stopCall() override;
  int isInCall() override;
  int setParameters(const char* json) override;
  int getParameters(const char* query, char* result, int* length) override;
  IAudioEngineWrapper* getAudioEngine() override { return audio_; }
  IVideoEngine* getVideoEngine() override { return video_; }
  int getEngineEvents(ChatEngineEventData& events) override;
  int setBool(const char*, bool) override { return -22; }
  int setInt(const char*, int) override { return -22; }
  int setNumber(const char*, double) override { return -22; }
  int setString(const char*, const char*) override { return -22; }
  int setObject(const char*, const char*) override { return -22; }
  int getParameter(const char* key, const char* args, IParameterResult** result) override;
  void notifyWebPeerJoined(int value) override;
  void notifyPeerCount(int count) override;
  int getEngineCapabilities(EngineCapabilities& capabilities) override;
  int setEngineCapabilities(const EngineCapabilities& negotiated) override;
  const char* toString() override;
  std::string ToJson() override { return toString(); }

 private:
  IAudioEngineWrapper* createAudioWrapper();
  void deleteAudioWrapper();

  bool init_video_done_ = false;
  IVideoEngine* video_ = nullptr;
  IAudioEngineWrapper* audio_ = nullptr;
  IChatEngineObserver* observer_ = nullptr;
  std::unique_ptr<TavroRTC::StreamingModule> streaming_;
  config::IParameterCollection* parameters_;
  MediaEngineContext context_;
  std::unique_ptr<TavroRTC::Profiler> profiler_;
  std::unique_ptr<std::mutex> profiling_lock_;
  std::string text_;
};

}  // namespace media
}  // namespace tavro
