#include "chat_engine/video_capturer/tavro_desktop_capture.h"

#include <cstring>

#include "chat_engine/video_capturer/frame_records.h"
#include "common_video/libyuv/include/video_conversion.h"
#include "modules/desktop_capture/cursor_composing_capturer.h"
#include "modules/desktop_capture/desktop_capture_factory.h"
#include "modules/desktop_capture/desktop_region.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {

namespace {
const char kWindowDevice[] = "Window Sharing Device";
}  // namespace

TavroDesktopCapture::Platform TavroDesktopCapture::DefaultPlatform() {
  Platform platform;
  platform.capturer = [](bool window) {
    const TavroRTC::DesktopCaptureFlags flags;
    return window ? TavroRTC::CreateWindowCapturerFromFlags(flags)
                  : TavroRTC::CreateScreenCapturerFromFlags(flags);
  };
  platform.cursorMonitor = [](bool window, int64_t id) {
    const TavroRTC::DesktopCaptureFlags flags;
    return window ? TavroRTC::CreateWindowCursorMonitor(flags, id)
                  : TavroRTC::CreateScreenCursorMonitor(flags, id);
  };
  return platform;
}

TavroDesktopCapture::TavroDesktopCapture() : TavroDesktopCapture(DefaultPlatform()) {}

TavroDesktopCapture::TavroDesktopCapture(Platform platform) : platform_(std::move(platform)) {}

TavroDesktopCapture::~TavroDesktopCapture() { Dispose(); }

bool TavroDesktopCapture::Initialize(const char* deviceName) {
  window_mode_ = deviceName && std::strcmp(deviceName, kWindowDevice) == 0;
  if (!thread_) {
    timer_.reset(TavroRTC::EventWrapper::Create());
    thread_.reset(TavroRTC::ThreadWrapper::CreateThread([this] { return captureOnce(); },
                                                        TavroRTC::kHighPriority,
                                                        "ScreenCaptureThread"));
    unsigned int id = 0;
    if (!thread_->Start(id)) {
      thread_.reset();
      timer_.reset();
      return false;
    }
  }
  // A new run gets new capturers; the thread waits on the timer meanwhile.
  composer_.reset();
  capturer_ = nullptr;
  monitor_ = nullptr;
  started_ = false;
  const int64_t id = window_mode_ ? window_id_ : screen_id_;
  TavroRTC::DesktopCapturer* capturer =
      platform_.capturer ? platform_.capturer(window_mode_) : nullptr;
  TavroRTC::MouseCursorMonitor* monitor =
      platform_.cursorMonitor ? platform_.cursorMonitor(window_mode_, id) : nullptr;
  if (!capturer) {
    delete monitor;
    return false;
  }
  capturer_ = capturer;
  monitor_ = monitor;
  composer_.reset(new TavroRTC::CursorComposingCapturer(capturer, monitor));
  if (window_mode_)
    capturer_->SelectWindow(window_id_);
  else
    capturer_->SelectScreen(screen_id_);
  return true;
}

TavroRTC::DesktopCapturer* TavroDesktopCapture::active() const {
  if (monitor_) return composer_.get();
  return capturer_;
}

int TavroDesktopCapture::Start(const VideoCaptureCapability& capability) {
  width_ = capability.width;
  height_ = capability.height;
  frame_rate_ = capability.frameRate;
  period_ms_ = CapturePeriodMs(frame_rate_);
  // A capturer takes its callback once.
  if (TavroRTC::DesktopCapturer* capturer = active()) {
    if (!started_) capturer->Start(this);
    started_ = true;
  }
  if (timer_) timer_->StartTimerAtRate(static_cast<unsigned long>(CaptureRate(frame_rate_)));
  return 1;
}

int TavroDesktopCapture::Stop() {
  if (timer_) timer_->StopTimer();
  return 0;
}

bool TavroDesktopCapture::Dispose() {
  if (thread_) {
    thread_->ClearAlive();
    timer_->StopTimer();
    timer_->Set();
    if (!thread_->Stop()) {
      // The thread may still be capturing: nothing it uses is freed.
      TavroRTC::Trace::Add(TavroRTC::kTraceCritical, TavroRTC::kTraceVideo, 0,
                           "%s: ScreenCaptureThread did not stop", "TavroDesktopCapture");
      return true;
    }
    thread_.reset();
    timer_.reset();
  }
  composer_.reset();
  capturer_ = nullptr;
  monitor_ = nullptr;
  started_ = false;
  return true;
}

void TavroDesktopCapture::setCaptureCursor(bool enabled) {
  if (composer_) composer_->SetComposeEnabled(enabled);
}

void TavroDesktopCapture::setRegion(int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> lock(region_lock_);
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
}

bool TavroDesktopCapture::captureOnce() {
  if (timer_->Wait(1000) != TavroRTC::kEventSignaled) return true;
  TavroRTC::DesktopRegion region;
  {
    std::lock_guard<std::mutex> lock(region_lock_);
    if (left_ < right_ && top_ < bottom_)
      region.SetRect(TavroRTC::DesktopRect(left_, top_, right_, bottom_));
  }
  if (TavroRTC::DesktopCapturer* capturer = active()) capturer->CaptureFrame(region);
  return true;
}

void TavroDesktopCapture::OnFrameCaptured(TavroRTC::DesktopFrame* frame) {
  std::unique_ptr<TavroRTC::DesktopFrame> owned(frame);
  if (!owned) return;
  const int width = owned->size().width;
  const int height = owned->size().height;
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
  frame_.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
  const int64_t now = TavroRTC::Clock::SystemClockInstance()->TimeInMilliseconds();
  frame_.set_render_time_ms(now);
  frame_.set_timestamp(static_cast<uint32_t>(now));
  // The frame's own stride may exceed 4 × width: convert row by row then.
  if (owned->stride() == width * 4) {
    if (TavroRTC::ConvertToI420(TavroRTC::kARGB, owned->data(), 0, 0, width, height,
                                static_cast<size_t>(owned->stride()) * height,
                                TavroRTC::kRotateNone, &frame_) < 0)
      return;
  } else {
    std::vector<uint8_t> packed(static_cast<size_t>(width) * 4 * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(&packed[static_cast<size_t>(y) * width * 4],
                  owned->data() + static_cast<size_t>(y) * owned->stride(),
                  static_cast<size_t>(width) * 4);
    if (TavroRTC::ConvertToI420(TavroRTC::kARGB, packed.data(), 0, 0, width, height,
                                packed.size(), TavroRTC::kRotateNone, &frame_) < 0)
      return;
  }
  owned.reset();
  if (sink_) sink_->onFrame(I420FrameRecord(frame_, now, frame_.rotation()));
}

}  // namespace tavro
