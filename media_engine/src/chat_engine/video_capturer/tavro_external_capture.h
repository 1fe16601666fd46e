// The external capture source. In push mode it makes an empty picture of the
// capture size on a timer; the frame observer draws into it downstream.
#pragma once

#include <atomic>
#include <memory>

#include "common_video/interface/i420_video_frame.h"
#include "video_capturer_interface.h"

namespace TavroRTC {
class EventWrapper;
class ThreadWrapper;
}  // namespace TavroRTC

namespace tavro {

class TavroExternalCapture : public VideoCapturerInterface {
 public:
  TavroExternalCapture();
  ~TavroExternalCapture() override;

  bool Initialize(const char* deviceName) override;
  bool Dispose() override;
  int Start(const VideoCaptureCapability& capability) override;
  int Stop() override;
  int type() const override { return TrackVideoFrame::kI420Frame; }

  bool pushMode() const { return push_mode_; }
  void setRotation(int rotation) { rotation_ = rotation; }
  // The timer period the last Start chose, in ms.
  int periodMs() const { return period_ms_; }

 private:
  bool produce();

  bool push_mode_ = false;
  std::unique_ptr<TavroRTC::ThreadWrapper> thread_;
  std::unique_ptr<TavroRTC::EventWrapper> timer_;
  int width_ = -1;
  int height_ = -1;
  int frame_rate_ = -1;
  int period_ms_ = 0;
  std::atomic<int> rotation_{0};
  TavroRTC::I420VideoFrame frame_;
};

}  // namespace tavro
