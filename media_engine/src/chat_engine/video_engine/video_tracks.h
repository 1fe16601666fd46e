// The video engine's tracks: one send track (the local stream) and one
// receive track per remote user. The send track wraps its capture source in
// an input adapter and its local renderer in an output adapter; a receive
// track wraps the user's renderer in an output adapter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "chat_engine/video_capturer/tavro_video_input.h"
#include "chat_engine/video_capturer/tavro_video_output.h"
#include "video_capturer_interface.h"
#include "video_track_interface.h"

namespace tavro {

using IVideoCaptureSource = VideoCapturerInterface;

namespace media {
class VideoEngine;
}  // namespace media

class VideoTrack {
 public:
  VideoTrack(uint32_t id, int32_t type) : trackId(id), trackType(type) {}
  virtual ~VideoTrack() = default;
  const uint32_t trackId;
  const int32_t trackType;
};

class VideoSendTrackImpl : public VideoTrack, public VideoSendTrack {
 public:
  VideoSendTrackImpl() : VideoTrack(0, 1) {}
  ~VideoSendTrackImpl() override;
  // From outside the engine: capture (and the local render) stop around the
  // swap, and capture starts again when it had been started.
  bool UpdateCapturer(VideoCapturerInterface* capturer) override;
  bool UpdateRenderer(VideoRendererInterface* renderer) override;
  VideoCapturerInterface* capturer() const override { return source_; }
  VideoRendererInterface* renderer() const override { return output_ ? output_->renderer() : nullptr; }
  // The engine's own swap, under its capture lock: no stop or restart.
  bool SetCapturer(IVideoCaptureSource* source);
  // The adapter over the current source; null without one.
  TavroVideoInput* input() const { return input_.get(); }
  // Whether the local view's adapter is started.
  bool rendering() const { return output_ && output_->started(); }

  media::VideoEngine* engine = nullptr;

 private:
  IVideoCaptureSource* source_ = nullptr;
  std::unique_ptr<TavroVideoInput> input_;
  std::unique_ptr<TavroVideoOutput> output_;
};

class VideoReceiveTrackImpl : public VideoTrack, public VideoReceiveTrack {
 public:
  VideoReceiveTrackImpl(uint32_t uid, media::VideoEngine* owner)
      : VideoTrack(uid, 2), engine(owner) {}
  bool UpdateRenderer(VideoRendererInterface* renderer) override;
  VideoRendererInterface* renderer() const override;
  // Whether the track's output adapter is started; asked from decode threads.
  bool rendering() {
    std::lock_guard<std::mutex> lock(lock_);
    return output_ && output_->started();
  }
  // The flag the last renderer swap left: 1 once a renderer is in place.
  int renderingFlag() const { return rendering_flag_; }
  std::mutex& lock() { return lock_; }

  media::VideoEngine* const engine;

 private:
  mutable std::mutex lock_;
  std::unique_ptr<TavroVideoOutput> output_;
  std::atomic<int> rendering_flag_{0};
};

}  // namespace tavro
