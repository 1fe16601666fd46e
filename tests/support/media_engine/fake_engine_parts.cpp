#include "media_engine/fake_engine_parts.h"


namespace tavro {
namespace me_test {

ScopedFakeEngineFactories* ScopedFakeEngineFactories::current_ = nullptr;

ScopedFakeEngineFactories::ScopedFakeEngineFactories() {
  current_ = this;
  factories_.createAudioEngineWrapper = &CreateAudio;
  factories_.createVideoEngine = &CreateVideo;
  factories_.createStreamingModule = &CreateStreaming;
  factories_.getParameters = nullptr;
  factories_.getParameter = &GetParameter;
  media::setChatEngineFactories(&factories_);
}

ScopedFakeEngineFactories::~ScopedFakeEngineFactories() {
  media::setChatEngineFactories(nullptr);
  current_ = nullptr;
}

media::IAudioEngineWrapper* ScopedFakeEngineFactories::CreateAudio(media::MediaEngineContext*,
                                                                   media::IChatEngineObserver*) {
  if (current_->fail_audio) return nullptr;
  current_->log_.Add("audio:created");
  auto* audio = new FakeAudioEngineWrapper(&current_->log_);
  static char sync_marker;
  audio->video_sync = reinterpret_cast<TavroRTC::VoEVideoSync*>(&sync_marker);
  audio->SetResult("isCalling", 1);
  current_->audio = audio;
  return audio;
}

media::IVideoEngine* ScopedFakeEngineFactories::CreateVideo(config::IParameterCollection**,
                                                            media::IChatEngineObserver*,
                                                            TavroRTC::VoEVideoSync* video_sync) {
  if (current_->fail_video) return nullptr;
  current_->log_.Add(video_sync ? "video:created(sync)" : "video:created");
  current_->video = new FakeVideoEngine(&current_->log_);
  return current_->video;
}

TavroRTC::StreamingModule* ScopedFakeEngineFactories::CreateStreaming(media::IChatEngine*) {
  return new FakeStreamingModule(&current_->log_);
}

int ScopedFakeEngineFactories::GetParameter(media::IChatEngine*, const char*, const char*,
                                            const char** text) {
  if (current_->parameter_answer == nullptr) return -5;
  *text = current_->parameter_answer;
  return 0;
}

void FakePipelineDestination::getCodecTarget(int* width, int* height, int* mode) {
  std::lock_guard<std::mutex> lock(mutex);
  *width = target_width;
  *height = target_height;
  *mode = rotation_mode;
}

int FakePipelineDestination::setCodecResolution(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex);
  resolution_requests.emplace_back(width, height);
  return 0;
}

void FakePipelineDestination::DeliverFrame(int capture_id, TavroRTC::I420VideoFrame* frame,
                                           int, const uint32_t*) {
  std::lock_guard<std::mutex> lock(mutex);
  frames.push_back(DeliveredPicture::Of(*frame));
  capture_ids.push_back(capture_id);
}

DeliveredPicture DeliveredPicture::Of(const TavroRTC::I420VideoFrame& frame) {
  DeliveredPicture p;
  p.width = frame.width();
  p.height = frame.height();
  p.stride_y = frame.stride(TavroRTC::kYPlane);
  p.stride_u = frame.stride(TavroRTC::kUPlane);
  p.stride_v = frame.stride(TavroRTC::kVPlane);
  const int half_h = (p.height + 1) / 2;
  const uint8_t* y = frame.buffer(TavroRTC::kYPlane);
  const uint8_t* u = frame.buffer(TavroRTC::kUPlane);
  const uint8_t* v = frame.buffer(TavroRTC::kVPlane);
  p.y.assign(y, y + static_cast<size_t>(p.stride_y) * p.height);
  p.u.assign(u, u + static_cast<size_t>(p.stride_u) * half_h);
  p.v.assign(v, v + static_cast<size_t>(p.stride_v) * half_h);
  p.render_time_ms = frame.render_time_ms();
  p.timestamp = frame.timestamp();
  return p;
}

}  // namespace me_test
}  // namespace tavro
