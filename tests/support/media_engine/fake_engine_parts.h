// Fakes of the chat engine object's neighbours behind the front's factory
// seams (the recording fakes of the audio engine wrapper and the video
// engine, a streaming module), a fake pipeline destination and a fake video
// coding module.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/engine_seams.h"
#include "chat_engine/pipeline_manager.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_audio_engine_wrapper.h"
#include "media_engine/fake_video_engine.h"

namespace tavro {
namespace me_test {

class FakeStreamingModule : public TavroRTC::StreamingModule {
 public:
  explicit FakeStreamingModule(EngineCallLog* log) : log_(log) {}
  ~FakeStreamingModule() override { log_->Add("stream:deleted"); }
  void SetLargeGroupCall(bool on) override { log_->Add(on ? "stream:large(1)" : "stream:large(0)"); }
  void ApplyLargeGroupMode(media::IVideoEngine*) override { log_->Add("stream:apply"); }
  void StartThread() override { log_->Add("stream:start"); }
  void Release() override { log_->Add("stream:release"); }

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
  // The last fakes made (owned by the chat engine object).
  FakeAudioEngineWrapper* audio = nullptr;
  FakeVideoEngine* video = nullptr;

 private:
  static ScopedFakeEngineFactories* current_;
  static media::IAudioEngineWrapper* CreateAudio(media::MediaEngineContext*,
                                                 media::IChatEngineObserver*);
  static media::IVideoEngine* CreateVideo(config::IParameterCollection**,
                                          media::IChatEngineObserver*, TavroRTC::VoEVideoSync*);
  static TavroRTC::StreamingModule* CreateStreaming(media::IChatEngine*);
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
