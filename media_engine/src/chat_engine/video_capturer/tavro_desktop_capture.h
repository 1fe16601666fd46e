// The desktop capture source: the screen, or one window, captured on a timer
// through the platform's capturer (with the cursor drawn in) and handed on
// as I420 pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/mouse_cursor_monitor.h"
#include "video_capturer_interface.h"

namespace TavroRTC {
class CursorComposingCapturer;
class EventWrapper;
class ThreadWrapper;
}  // namespace TavroRTC

namespace tavro {

class TavroDesktopCapture : public VideoCapturerInterface,
                            public TavroRTC::DesktopCapturer::Callback {
 public:
  // Where the capturer and the cursor monitor come from (the platform's by
  // default). Each answer is owned by the source; either may be null.
  struct Platform {
    std::function<TavroRTC::DesktopCapturer*(bool window)> capturer;
    std::function<TavroRTC::MouseCursorMonitor*(bool window, int64_t id)> cursorMonitor;
  };
  static Platform DefaultPlatform();
  // Used by the next Initialize.
  void setPlatform(Platform platform) { platform_ = std::move(platform); }

  TavroDesktopCapture();
  explicit TavroDesktopCapture(Platform platform);
  ~TavroDesktopCapture() override;

  bool Initialize(const char* deviceName) override;
  bool Dispose() override;
  int Start(const VideoCaptureCapability& capability) override;
  int Stop() override;
  int type() const override { return TrackVideoFrame::kI420Frame; }

  // Draws the cursor into the pictures; kept until the next Initialize.
  void setCaptureCursor(bool enabled);
  void selectWindow(int64_t id) { window_id_ = id; }
  void selectScreen(int64_t id) { screen_id_ = id; }
  // Used when left < right and top < bottom; the whole source otherwise.
  void setRegion(int left, int top, int right, int bottom);
  void setCaptureSourceKind(int kind) { source_kind_ = kind; }
  int captureSourceKind() const { return source_kind_; }

  bool windowMode() const { return window_mode_; }
  int64_t windowId() const { return window_id_; }
  int64_t screenId() const { return screen_id_; }
  int periodMs() const { return period_ms_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // DesktopCapturer::Callback
  TavroRTC::SharedMemoryBlock* AllocateSharedMemory(int32_t) override { return nullptr; }
  void OnFrameCaptured(TavroRTC::DesktopFrame* frame) override;

 private:
  bool captureOnce();
  TavroRTC::DesktopCapturer* active() const;

  Platform platform_;
  int source_kind_ = 0;
  std::unique_ptr<TavroRTC::ThreadWrapper> thread_;
  std::unique_ptr<TavroRTC::EventWrapper> timer_;
  // Owns the capturer and the monitor; the raw pointers stay valid with it.
  std::unique_ptr<TavroRTC::CursorComposingCapturer> composer_;
  TavroRTC::DesktopCapturer* capturer_ = nullptr;
  TavroRTC::MouseCursorMonitor* monitor_ = nullptr;
  bool window_mode_ = false;
  bool started_ = false;
  TavroRTC::I420VideoFrame frame_;
  int width_ = -1;
  int height_ = -1;
  int frame_rate_ = -1;
  int period_ms_ = 0;
  int64_t window_id_ = 0;
  int64_t screen_id_ = 0;
  // The region is set by the engine while the capture thread reads it.
  std::mutex region_lock_;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

}  // namespace tavro
