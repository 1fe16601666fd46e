#include "media_engine/fake_engine_parts.h"

#include <chrono>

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

int FakePipelineDestination::deliverCapturedFrame(const media::PipelineFrame& frame,
                                                  int capture_id) {
  std::lock_guard<std::mutex> lock(mutex);
  frames.push_back(frame);
  capture_ids.push_back(capture_id);
  return 0;
}

void FakeVideoCodingModule::RegisterReceiveCallback(ReceiveCallback* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = callback;
}

void FakeVideoCodingModule::InjectDecodedFrame(const media::PipelineFrame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    decoded_.push_back(frame);
  }
  cv_.notify_all();
}

int FakeVideoCodingModule::Decode(int max_wait_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(max_wait_ms),
                    [this] { return !decoded_.empty(); })) {
    return kFrameNotReady;
  }
  media::PipelineFrame frame = std::move(decoded_.front());
  decoded_.pop_front();
  ReceiveCallback* callback = callback_;
  lock.unlock();
  if (callback) callback->FrameToRender(frame);  // on the thread calling Decode
  return 0;
}

int FakeVideoCodingModule::AddVideoFrame(const media::PipelineFrame& frame) {
  std::vector<uint8_t> encoded(frame.y.begin(), frame.y.begin() + (frame.y.empty() ? 0 : 1));
  encoded_frames.push_back(std::move(encoded));
  send_statistics[0] += 1;  // frames encoded
  send_statistics[1] = frame.width;
  send_statistics[2] = frame.height;
  return 0;
}

}  // namespace me_test
}  // namespace tavro
