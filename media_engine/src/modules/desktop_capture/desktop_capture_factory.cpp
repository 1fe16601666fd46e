#include "modules/desktop_capture/desktop_capture_factory.h"

namespace TavroRTC {

DesktopCapturer* CreateWindowCapturer() { return CreateWindowCapturerFromFlags(DesktopCaptureFlags()); }

DesktopCapturer* CreateWindowCapturerFromFlags(const DesktopCaptureFlags&) {
  return new WindowCapturerNull();
}

DesktopCapturer* CreateScreenCapturer() {
  DesktopCaptureFlags flags;
  flags.second = false;
  return CreateScreenCapturerFromFlags(flags);
}

DesktopCapturer* CreateScreenCapturerWithFlag(bool value) {
  DesktopCaptureFlags flags;
  flags.first = value;
  return CreateScreenCapturerFromFlags(flags);
}

DesktopCapturer* CreateScreenCapturerFromFlags(const DesktopCaptureFlags&) { return nullptr; }

MouseCursorMonitor* CreateScreenCursorMonitor(const DesktopCaptureFlags&, int64_t) { return nullptr; }

MouseCursorMonitor* CreateWindowCursorMonitor(const DesktopCaptureFlags&, int64_t) { return nullptr; }

void WindowCapturerNull::Start(Callback* callback) {
  if (callback_ == nullptr) callback_ = callback;
}

void WindowCapturerNull::CaptureFrame(const DesktopRegion&) {
  if (callback_ != nullptr) callback_->OnFrameCaptured(nullptr);
}

}  // namespace TavroRTC
