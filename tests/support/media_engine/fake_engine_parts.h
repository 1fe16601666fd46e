// Fakes of the chat engine object's neighbours (audio engine wrapper, video
// engine, streaming module) behind the front's factory seams, a fake
// pipeline destination and a fake video coding module.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/engine_seams.h"
#include "chat_engine/pipeline_manager.h"

namespace tavro {
namespace me_test {

struct EngineCallLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class FakeAudioEngineWrapper : public media::IAudioEngineWrapper {
 public:
  explicit FakeAudioEngineWrapper(EngineCallLog* log) : log_(log) {}
  ~FakeAudioEngineWrapper() override { log_->Add("audio:deleted"); }
  int Init() override { log_->Add("audio:Init"); return init_result; }
  int Terminate() override { log_->Add("audio:Terminate"); return 0; }
  int updateSettings(const void*) override { log_->Add("audio:updateSettings"); return 0; }
  int startCall() override { log_->Add("audio:startCall"); return 0; }
  int stopCall() override { log_->Add("audio:stopCall"); return 0; }
  void resetAudioSettings() override { log_->Add("audio:resetAudioSettings"); }
  int isCalling() override { return 1; }
  void notifyWebPeerJoined(int) override { log_->Add("audio:notifyWebPeerJoined"); }
  void notifyPeerCount(int) override { log_->Add("audio:notifyPeerCount"); }
  void setStereo(bool on) override { log_->Add(on ? "audio:setStereo(1)" : "audio:setStereo(0)"); }
  void* getVideoSync() override { return this; }
  int init_result = 0;

 private:
  EngineCallLog* log_;
};

class FakeVideoEngine : public media::IVideoEngine {
 public:
  explicit FakeVideoEngine(EngineCallLog* log) : log_(log) {}
  ~FakeVideoEngine() override { log_->Add("video:deleted"); }
  int Init() override { log_->Add("video:Init"); return 0; }
  int terminate() override { log_->Add("video:terminate"); return 0; }
  void notifyWebPeerJoined(int) override { log_->Add("video:notifyWebPeerJoined"); }
  void notifyPeerCount(int) override { log_->Add("video:notifyPeerCount"); }
  const char* toString() override { return "{\"fake\":1}"; }

 private:
  EngineCallLog* log_;
};

class FakeStreamingModule : public media::IStreamingModule {
 public:
  explicit FakeStreamingModule(EngineCallLog* log) : log_(log) {}
  void setLargeGroupCall(bool on) override { log_->Add(on ? "stream:large(1)" : "stream:large(0)"); }
  void applyLargeGroupMode(media::IVideoEngine*) override { log_->Add("stream:apply"); }
  void startThread() override { log_->Add("stream:start"); }
  void release() override {
    log_->Add("stream:release");
    delete this;
  }

 private:
  EngineCallLog* log_;
};

// Installs the fake factories for its lifetime (process-wide).
class ScopedFakeEngineFactories {
 public:
  ScopedFakeEngineFactories();
  ~ScopedFakeEngineFactories();
  EngineCallLog& log() { return log_; }
  bool fail_audio = false;
  bool fail_video = false;
  const char* parameter_answer = nullptr;  // getParameter's text; null fails with -5

 private:
  static ScopedFakeEngineFactories* current_;
  static media::IAudioEngineWrapper* CreateAudio(media::MediaEngineContext*,
                                                 media::IChatEngineObserver*);
  static media::IVideoEngine* CreateVideo(config::IParameterCollection**,
                                          media::IChatEngineObserver*, void*);
  static media::IStreamingModule* CreateStreaming(media::IChatEngine*);
  static int GetParameter(media::IChatEngine*, const char*, const char*, const char**);
  EngineCallLog log_;
  media::ChatEngineFactories factories_;
};

// The video engine as the external source pipeline sees it.
class FakePipelineDestination : public media::IPipelineDestination {
 public:
  void getCodecTarget(int* width, int* height, int* rotation_mode) override;
  int setCodecResolution(int width, int height) override;
  int deliverCapturedFrame(const media::PipelineFrame& frame, int capture_id) override;
  config::IParameterCollection* parameterCollection() override { return collection; }

  std::mutex mutex;
  int target_width = 640;
  int target_height = 360;
  int rotation_mode = 0;
  config::IParameterCollection* collection = nullptr;
  std::vector<std::pair<int, int>> resolution_requests;
  std::vector<media::PipelineFrame> frames;
  std::vector<int> capture_ids;
};

// Receive side of a video coding module: Decode hands an injected I420
// picture to the receive callback on the calling thread; without one it
// waits up to the given time and answers 3 (nothing to decode).
class FakeVideoCodingModule {
 public:
  class ReceiveCallback {
   public:
    virtual ~ReceiveCallback() = default;
    virtual int FrameToRender(const media::PipelineFrame& frame) = 0;
  };
  static constexpr int kFrameNotReady = 3;

  void RegisterReceiveCallback(ReceiveCallback* callback);
  void InjectDecodedFrame(const media::PipelineFrame& frame);
  int Decode(int max_wait_ms);

  // Send side: one encoded frame per picture and a 21-value statistics row.
  int AddVideoFrame(const media::PipelineFrame& frame);
  std::vector<std::vector<uint8_t>> encoded_frames;
  int send_statistics[21] = {};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<media::PipelineFrame> decoded_;
  ReceiveCallback* callback_ = nullptr;
};

}  // namespace me_test
}  // namespace tavro
