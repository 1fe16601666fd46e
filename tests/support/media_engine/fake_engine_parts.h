// Fakes of the chat engine object's neighbours behind the front's factory
// seams (the recording fakes of the audio engine wrapper and the video
// engine, a streaming module) and a fake pipeline destination.
#pragma once

#include <cstdint>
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

// A packed copy of a delivered I420 picture (planes with their strides).
struct DeliveredPicture {
  int width = 0;
  int height = 0;
  int stride_y = 0;
  int stride_u = 0;
  int stride_v = 0;
  std::vector<uint8_t> y, u, v;
  int64_t render_time_ms = 0;
  uint32_t timestamp = 0;
  static DeliveredPicture Of(const TavroRTC::I420VideoFrame& frame);
};

// The video engine as the external source pipeline sees it.
class FakePipelineDestination : public media::IPipelineDestination {
 public:
  void getCodecTarget(int* width, int* height, int* rotation_mode) override;
  int setCodecResolution(int width, int height) override;
  void DeliverFrame(int capture_id, TavroRTC::I420VideoFrame* frame, int csrc_count,
                    const uint32_t* csrcs) override;

  std::mutex mutex;
  int target_width = 640;
  int target_height = 360;
  int rotation_mode = 0;
  std::vector<std::pair<int, int>> resolution_requests;
  std::vector<DeliveredPicture> frames;
  std::vector<int> capture_ids;
};

}  // namespace me_test
}  // namespace tavro
