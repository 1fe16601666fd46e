// A scripted application capturer: answers as set, logs its calls, and
// hands the records a test pushes to the sink its adapter installed.
#pragma once

#include "media_engine/engine_call_log.h"
#include "video_capturer_interface.h"

namespace tavro {
namespace me_test {

class FakeVideoCapturer : public VideoCapturerInterface {
 public:
  explicit FakeVideoCapturer(EngineCallLog* log) : log_(log) {}
  ~FakeVideoCapturer() override { log_->Add("capturer:deleted"); }
  bool Initialize(const char*) override {
    log_->Add("capturer:Initialize");
    return initialize;
  }
  bool Dispose() override {
    log_->Add("capturer:Dispose");
    return dispose;
  }
  int Start(const VideoCaptureCapability& capability) override {
    log_->Add("capturer:Start");
    started = capability;
    return start;
  }
  int Stop() override {
    log_->Add("capturer:Stop");
    return stop;
  }
  int type() const override { return kind; }
  bool HasSink() const { return sink_ != nullptr; }
  void Push(const TrackVideoFrame& record) {
    if (sink_) sink_->onFrame(record);
  }

  bool initialize = true;
  bool dispose = true;
  int start = 1;
  int stop = 0;
  int kind = TrackVideoFrame::kI420Frame;
  VideoCaptureCapability started;

 private:
  EngineCallLog* log_;
};

}  // namespace me_test
}  // namespace tavro
