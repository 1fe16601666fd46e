// Wraps a desktop capturer and a cursor monitor and draws the last reported
// cursor into every captured frame while composing is on.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/desktop_region.h"
#include "modules/desktop_capture/mouse_cursor_monitor.h"

namespace TavroRTC {

class CursorComposingCapturer : public DesktopCapturer,
                                public DesktopCapturer::Callback,
                                public MouseCursorMonitor::Callback {
 public:
  // Takes both; either may be null.
  CursorComposingCapturer(DesktopCapturer* desktop_capturer, MouseCursorMonitor* mouse_monitor);
  ~CursorComposingCapturer() override;

  void SetComposeEnabled(bool enabled) { compose_ = enabled; }

  void Start(DesktopCapturer::Callback* callback) override;
  void CaptureFrame(const DesktopRegion& region) override;
  int32_t SourceWidth() override;
  int32_t SourceHeight() override;

  SharedMemoryBlock* AllocateSharedMemory(int32_t size) override;
  void OnFrameCaptured(DesktopFrame* frame) override;

  void OnCursorShape(MouseCursor* cursor) override;
  void OnCursorPosition(int32_t state, const DesktopVector& position, float scale) override;

 private:
  void DrawCursor(DesktopFrame* frame) const;

  std::unique_ptr<DesktopCapturer> desktop_capturer_;
  std::unique_ptr<MouseCursorMonitor> mouse_monitor_;
  DesktopCapturer::Callback* callback_ = nullptr;
  std::unique_ptr<MouseCursor> cursor_;
  int32_t cursor_state_ = -1;  // nothing drawn before the first position
  DesktopVector cursor_position_;
  DesktopRegion capture_region_;
  bool compose_ = false;
  float scale_ = 1.0f;
};

}  // namespace TavroRTC
