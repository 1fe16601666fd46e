// Reports the mouse cursor's shape and position to a callback.
#pragma once

#include <cstdint>

#include "modules/desktop_capture/desktop_geometry.h"

namespace TavroRTC {

class MouseCursor;

class MouseCursorMonitor {
 public:
  // State 0: the pointer is over the captured area.
  static constexpr int32_t kInside = 0;

  class Callback {
   public:
    // The callee takes the cursor.
    virtual void OnCursorShape(MouseCursor* cursor) = 0;
    virtual void OnCursorPosition(int32_t state, const DesktopVector& position, float scale) = 0;
    virtual ~Callback() {}
  };

  virtual ~MouseCursorMonitor() {}
  virtual void Init(Callback* callback, int32_t mode) = 0;
  virtual void CaptureCursor() = 0;
};

}  // namespace TavroRTC
