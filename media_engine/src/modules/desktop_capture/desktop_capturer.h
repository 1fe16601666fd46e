// The desktop capturer as the media engine front's screen and window
// sources use it: 32-bit ARGB frames handed to a consumer's callback.
#pragma once

#include <cstdint>

#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/desktop_geometry.h"

namespace TavroRTC {

class DesktopRegion;

class DesktopCapturer {
 public:
  class Callback {
   public:
    virtual SharedMemoryBlock* AllocateSharedMemory(int32_t size) = 0;
    // The callee owns the frame; null when nothing was captured.
    virtual void OnFrameCaptured(DesktopFrame* frame) = 0;
    virtual ~Callback() {}
  };

  virtual ~DesktopCapturer() {}
  // Exactly once, with a callback, before any capture.
  virtual void Start(Callback* callback) = 0;
  virtual void CaptureFrame(const DesktopRegion& region) = 0;
  virtual int32_t SourceWidth() = 0;
  virtual int32_t SourceHeight() = 0;
  // Screen and window capturers.
  virtual bool SelectScreen(int64_t screen_id) { (void)screen_id; return false; }
  virtual bool SelectWindow(int64_t window_id) { (void)window_id; return false; }
};

}  // namespace TavroRTC
