// The camera capture source over a capture module: the module hands its
// pictures to this source, which passes them on to the input adapter.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "chat_engine/video_capturer/camera_feedback.h"
#include "modules/video_capture/include/video_capture.h"
#include "video_capturer_interface.h"

namespace tavro {

class TavroCameraCapture : public VideoCapturerInterface, public TavroRTC::CaptureDataCallback {
 public:
  // Makes a capture module for a device (the platform factory by default);
  // null when the device cannot be opened.
  using ModuleMaker = std::function<TavroRTC::VideoCaptureModule*(const char* device)>;
  // The "che.video.camera_capture_mode" value; false when it has none.
  using ModeReader = std::function<bool(int* value)>;

  TavroCameraCapture();
  ~TavroCameraCapture() override;

  void setModuleMaker(ModuleMaker maker) { maker_ = std::move(maker); }
  void setModeReader(ModeReader reader) { mode_reader_ = std::move(reader); }
  void setFeedback(CameraFeedback* feedback, CaptureErrorObserver* errors) {
    feedback_ = feedback;
    errors_ = errors;
  }

  bool Initialize(const char* deviceName) override;
  bool Dispose() override;
  // 1 when the module starts, 3 when it refuses.
  int Start(const VideoCaptureCapability& capability) override;
  // 0, or 3 when the module refuses.
  int Stop() override;
  int type() const override { return TrackVideoFrame::kI420Frame; }

  void setRotation(int rotation) { rotation_ = rotation; }
  int rotation() const { return rotation_; }
  // The last delivered picture's size (-1 before any).
  int capturedWidth() const { return width_; }
  int capturedHeight() const { return height_; }
  // What the last Start asked the module for.
  const TavroRTC::VideoCaptureCapability& requested() const { return requested_; }
  int captureMode() const { return capture_mode_; }
  bool hasModule() const { return module_ != nullptr; }
  CameraFeedback* feedback() const { return feedback_; }
  CaptureErrorObserver* errorObserver() const { return errors_; }

  // The camera controls; -1 without a module.
  int setZoomFactor(float factor);
  int isZoomSupported();
  float maxZoomFactor();
  int isTorchSupported();
  int setTorchOn(bool on);
  int isFocusSupported();
  int setFocusPosition(float x, float y);
  int isExposureSupported();
  int setExposurePosition(float x, float y);
  int setAutoFaceFocus(bool on);
  int isAutoFaceFocusSupported();
  int setFaceDetection(bool on);
  int isFlashSupported();
  int setFlash(bool on);

  // CaptureDataCallback, on the module's thread.
  void OnIncomingCapturedFrame(int32_t id, TavroRTC::I420VideoFrame& frame) override;
  void OnCaptureDelayChanged(int32_t, int32_t) override {}

 private:
  // The module's camera events. Its event layout carries no area this
  // platform could give (it has no cameras), so nothing is forwarded yet.
  class CameraEvents : public TavroRTC::VideoCaptureCameraCallback {
   public:
    void OnCameraEvent0(int32_t, int64_t) override {}
    void OnCameraEvent1(int32_t, int64_t) override {}
  };

  ModuleMaker maker_;
  ModeReader mode_reader_;
  CameraFeedback* feedback_ = nullptr;
  CaptureErrorObserver* errors_ = nullptr;
  CameraEvents camera_events_;
  TavroRTC::VideoCaptureModule* module_ = nullptr;
  TavroRTC::VideoCaptureCapability requested_;
  int capture_mode_ = -1;
  std::atomic<int> width_{-1};
  std::atomic<int> height_{-1};
  std::atomic<int> rotation_{0};
};

}  // namespace tavro
