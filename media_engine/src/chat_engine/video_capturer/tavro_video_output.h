// The output adapter: holds a renderer for the local preview or one remote
// user. Adapters are never started here, so no picture reaches a renderer;
// the tracks swap them and ask whether they are started.
#pragma once

#include "video_track_interface.h"

namespace tavro {

class TavroVideoOutput : public VideoFrameSink {
 public:
  explicit TavroVideoOutput(VideoRendererInterface* renderer) : renderer_(renderer) {}
  VideoRendererInterface* renderer() const { return renderer_; }
  bool started() const { return started_; }
  // Only a started adapter would pass pictures on.
  void onFrame(const TrackVideoFrame&) override {}

 private:
  VideoRendererInterface* const renderer_;
  bool started_ = false;
};

}  // namespace tavro
