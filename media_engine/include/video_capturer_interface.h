// The application-side capturer: a picture source that hands each frame, as
// a record, to the sink the input adapter installs in it.
#pragma once

#include <cstdint>

namespace TavroRTC {
class I420VideoFrame;
}  // namespace TavroRTC

namespace tavro {

// One frame as a source hands it over; valid during one call only.
struct TrackVideoFrame {
  enum { kI420Frame = 100 };
  int32_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t cropLeft = 0;
  int32_t cropRight = 0;
  int32_t cropTop = 0;
  int32_t cropBottom = 0;
  const uint8_t* buffer = nullptr;
  int32_t bufferSize = 0;
  int32_t rotation = 0;
  int64_t timestamp = 0;
  void* reserved[6] = {};
  TavroRTC::I420VideoFrame* frame = nullptr;
};

class VideoFrameSink {
 public:
  virtual ~VideoFrameSink() = default;
  virtual void onFrame(const TrackVideoFrame& frame) = 0;
};

// The fourth field is the engine's marker (100).
struct VideoCaptureCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
  int32_t kind = 100;
};

class VideoCapturerInterface {
 public:
  virtual ~VideoCapturerInterface() = default;
  virtual bool Initialize(const char* deviceName) = 0;
  virtual bool Dispose() = 0;
  // 1 or 2: capturing.
  virtual int Start(const VideoCaptureCapability& capability) = 0;
  virtual int Stop() = 0;
  virtual int type() const = 0;

  void setFrameSink(VideoFrameSink* sink) { sink_ = sink; }

 protected:
  VideoFrameSink* sink_ = nullptr;
};

}  // namespace tavro
