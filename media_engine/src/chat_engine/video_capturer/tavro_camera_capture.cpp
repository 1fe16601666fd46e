#include "chat_engine/video_capturer/tavro_camera_capture.h"

#include "chat_engine/video_capturer/frame_records.h"
#include "common_video/interface/i420_video_frame.h"
#include "modules/video_capture/include/video_capture_factory.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {

namespace {
void traceCamera(const char* format, const char* name) {
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, 0, format, name);
}
}  // namespace

TavroCameraCapture::TavroCameraCapture()
    : maker_([](const char* device) { return TavroRTC::VideoCaptureFactory::Create(0, device); }) {}

TavroCameraCapture::~TavroCameraCapture() { Dispose(); }

bool TavroCameraCapture::Initialize(const char* deviceName) {
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, 0,
                       "TavroCameraCapture::%s, device=%s", "Initialize",
                       deviceName ? deviceName : "");
  Dispose();
  module_ = maker_ ? maker_(deviceName ? deviceName : "") : nullptr;
  if (!module_) return false;
  module_->AddRef();
  module_->SetDataCallback(*this);
  module_->SetPreviewEnabled(true);
  module_->RegisterCameraCallback(
      static_cast<int64_t>(reinterpret_cast<intptr_t>(
          static_cast<TavroRTC::VideoCaptureCameraCallback*>(&camera_events_))));
  return true;
}

int TavroCameraCapture::Start(const VideoCaptureCapability& capability) {
  const int64_t area = static_cast<int64_t>(capability.width) * capability.height;
  int width = 1280, height = 720;
  if (area >= 921601) {
    width = 1920;
    height = 1080;
  } else if (area < 307201) {
    width = 640;
    height = 480;
  }
  int value = 0;
  const bool has = mode_reader_ && mode_reader_(&value);
  capture_mode_ = (!has || value == 0 || value == 2) ? 1 : 0;
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, 0,
                       "TavroCameraCapture::%s width=%d, height=%d, fps=%d, rotation=%d", "Start",
                       width, height, capability.frameRate, rotation_.load());
  requested_ = TavroRTC::VideoCaptureCapability();
  requested_.width = width;
  requested_.height = height;
  requested_.max_frame_rate = capability.frameRate;
  if (!module_ || module_->Start(requested_) != 0) return 3;
  return 1;
}

int TavroCameraCapture::Stop() {
  if (!module_) return 0;
  traceCamera("TavroCameraCapture::%s", "Stop");
  return module_->Stop() != 0 ? 3 : 0;
}

bool TavroCameraCapture::Dispose() {
  if (!module_) return true;
  traceCamera("TavroCameraCapture::%s", "Dispose");
  module_->ClearDataCallback();
  module_->UnRegisterCameraCallback();
  module_->Stop();
  module_->Release();
  module_ = nullptr;
  return true;
}

void TavroCameraCapture::OnIncomingCapturedFrame(int32_t, TavroRTC::I420VideoFrame& frame) {
  frame.set_rotation(rotation_);
  width_ = frame.width();
  height_ = frame.height();
  if (sink_) sink_->onFrame(I420FrameRecord(frame, frame.render_time_ms(), frame.rotation()));
}

#define CAMERA_CONTROL(expr) return module_ ? module_->expr : -1

int TavroCameraCapture::setZoomFactor(float factor) { CAMERA_CONTROL(SetCameraZoomFactor(factor)); }
int TavroCameraCapture::isZoomSupported() { CAMERA_CONTROL(IsCameraZoomSupported()); }
float TavroCameraCapture::maxZoomFactor() {
  return module_ ? module_->GetCameraMaxZoomFactor() : -1.0f;
}
int TavroCameraCapture::isTorchSupported() { CAMERA_CONTROL(IsCameraTorchSupported()); }
int TavroCameraCapture::setTorchOn(bool on) { CAMERA_CONTROL(SetCameraTorchOn(on)); }
int TavroCameraCapture::isFocusSupported() { CAMERA_CONTROL(IsCameraFocusSupported()); }
int TavroCameraCapture::setFocusPosition(float x, float y) {
  CAMERA_CONTROL(SetCameraFocusPosition(x, y));
}
int TavroCameraCapture::isExposureSupported() { CAMERA_CONTROL(IsCameraExposureSupported()); }
int TavroCameraCapture::setExposurePosition(float x, float y) {
  CAMERA_CONTROL(SetCameraExposurePosition(x, y));
}
int TavroCameraCapture::setAutoFaceFocus(bool on) { CAMERA_CONTROL(SetCameraAutoFaceFocus(on)); }
int TavroCameraCapture::isAutoFaceFocusSupported() { CAMERA_CONTROL(IsCameraAutoFaceFocusSupported()); }
int TavroCameraCapture::setFaceDetection(bool on) { CAMERA_CONTROL(SetCameraFaceDetection(on)); }
int TavroCameraCapture::isFlashSupported() { CAMERA_CONTROL(IsCameraFlashSupported()); }
int TavroCameraCapture::setFlash(bool on) { CAMERA_CONTROL(SetCameraFlash(on)); }

#undef CAMERA_CONTROL

}  // namespace tavro
