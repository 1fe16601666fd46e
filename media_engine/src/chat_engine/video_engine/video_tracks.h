// The video engine's tracks: one send track (the local stream) and one
// receive track per remote user. The renderer adapters are not built yet; a
// receive track without a renderer is never rendering. The send track wraps
// its capture source in an input adapter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "chat_engine/video_capturer/tavro_video_input.h"
#include "video_capturer_interface.h"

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

class VideoSendTrackImpl : public VideoTrack {
 public:
  VideoSendTrackImpl() : VideoTrack(0, 1) {}
  bool UpdateCapturer(IVideoCaptureSource* source);
  IVideoCaptureSource* capturer() const { return source_; }
  // The adapter over the current source; null without one.
  TavroVideoInput* input() const { return input_.get(); }
  // The renderer of the local view (none yet).
  bool rendering() const { return false; }

  media::VideoEngine* engine = nullptr;

 private:
  IVideoCaptureSource* source_ = nullptr;
  std::unique_ptr<TavroVideoInput> input_;
};

class VideoReceiveTrackImpl : public VideoTrack {
 public:
  VideoReceiveTrackImpl(uint32_t uid, media::VideoEngine* owner)
      : VideoTrack(uid, 2), engine(owner) {}
  // Whether the track's output adapter is started; asked from decode threads.
  bool rendering() {
    std::lock_guard<std::mutex> lock(lock_);
    return has_output_ && output_started_;
  }
  std::mutex& lock() { return lock_; }

  media::VideoEngine* const engine;

 private:
  std::mutex lock_;
  bool has_output_ = false;
  bool output_started_ = false;
};

}  // namespace tavro
