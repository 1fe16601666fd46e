// The video engine's tracks: one send track (the local stream) and one
// receive track per remote user. The application-side renderer and capturer
// adapters are not built yet; a receive track without a renderer is never
// rendering, and the send track only remembers its capture source.
#pragma once

#include <cstdint>
#include <mutex>

namespace tavro {

class IVideoCaptureSource;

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
  // The renderer of the local view (none yet).
  bool rendering() const { return false; }

  media::VideoEngine* engine = nullptr;

 private:
  IVideoCaptureSource* source_ = nullptr;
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
