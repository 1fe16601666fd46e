// This platform's screen and window capturers and cursor monitors: no screen
// capturer and no monitors exist; the window capturer never has a picture.
#pragma once

#include <cstdint>

#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/mouse_cursor_monitor.h"

namespace TavroRTC {

// Two capture options, both on by default; the inert capturers ignore them.
struct DesktopCaptureFlags {
  bool first = true;
  bool second = true;
};

DesktopCapturer* CreateWindowCapturer();
DesktopCapturer* CreateWindowCapturerFromFlags(const DesktopCaptureFlags& flags);
DesktopCapturer* CreateScreenCapturer();
DesktopCapturer* CreateScreenCapturerWithFlag(bool value);
DesktopCapturer* CreateScreenCapturerFromFlags(const DesktopCaptureFlags& flags);
MouseCursorMonitor* CreateScreenCursorMonitor(const DesktopCaptureFlags& flags, int64_t screen_id);
MouseCursorMonitor* CreateWindowCursorMonitor(const DesktopCaptureFlags& flags, int64_t window_id);

// Answers every capture with no frame, at once, on the caller's thread.
class WindowCapturerNull : public DesktopCapturer {
 public:
  // Keeps the first callback; a null one is ignored.
  void Start(Callback* callback) override;
  // Ignored before Start.
  void CaptureFrame(const DesktopRegion& region) override;
  int32_t SourceWidth() override { return 0; }
  int32_t SourceHeight() override { return 0; }
  bool SelectScreen(int64_t) override { return false; }
  bool SelectWindow(int64_t) override { return false; }

 private:
  Callback* callback_ = nullptr;
};

}  // namespace TavroRTC
