// The video engine's tracks as the application side sees them: the send
// track takes a capturer and a local renderer, a receive track one remote
// user's renderer. A track compares the objects it is given by pointer; the
// same object again changes nothing.
#pragma once

#include "video_capturer_interface.h"

namespace tavro {

// The application's renderer (or the engine's built-in one, whose type is
// 100). Here renderers are held and swapped, never given pictures.
class VideoRendererInterface {
 public:
  virtual ~VideoRendererInterface() = default;
  virtual int type() const { return 0; }
};

// The input and output adapters the engine makes around an application's
// capturer or renderer; the caller owns and deletes them.
class IVideoCapturer {
 public:
  virtual ~IVideoCapturer() = default;
};
class IVideoRenderer {
 public:
  virtual ~IVideoRenderer() = default;
};
using IVideoRendererSink = VideoRendererInterface;

class VideoSendTrack {
 public:
  virtual ~VideoSendTrack() = default;
  // Null detaches. True also when the same object is given again.
  virtual bool UpdateCapturer(VideoCapturerInterface* capturer) = 0;
  virtual bool UpdateRenderer(VideoRendererInterface* renderer) = 0;
  virtual VideoCapturerInterface* capturer() const = 0;
  virtual VideoRendererInterface* renderer() const = 0;
};

class VideoReceiveTrack {
 public:
  virtual ~VideoReceiveTrack() = default;
  virtual bool UpdateRenderer(VideoRendererInterface* renderer) = 0;
  virtual VideoRendererInterface* renderer() const = 0;
};

}  // namespace tavro
