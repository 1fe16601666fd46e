// The output adapter: holds a renderer for the local preview or one remote
// user. Adapters are never started here, so no picture reaches a renderer;
// the tracks swap them and ask whether they are started.
#pragma once

#include "modules/utility/interface/data_recorder.h"
#include "video_track_interface.h"

namespace tavro {

class TavroVideoOutput : public VideoFrameSink, public IVideoRenderer {
 public:
  explicit TavroVideoOutput(VideoRendererInterface* renderer) : renderer_(renderer) {}
  VideoRendererInterface* renderer() const { return renderer_; }
  bool started() const { return started_; }
  // The adapter's profiling figures (the engine's state text shows them).
  TavroRTC::DataRecorder& profiling() { return profiling_; }
  // Only a started adapter would pass pictures on.
  void onFrame(const TrackVideoFrame&) override {}

 private:
  TavroRTC::DataRecorder profiling_;
  VideoRendererInterface* const renderer_;
  bool started_ = false;
};

}  // namespace tavro
