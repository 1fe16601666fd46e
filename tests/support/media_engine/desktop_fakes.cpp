#include "media_engine/desktop_fakes.h"

#include <cstring>

namespace tavro {
namespace me_test {

bool ArgbDesktopCapturer::SelectScreen(int64_t screen_id) {
  selected_screen = screen_id;
  return true;
}

bool ArgbDesktopCapturer::SelectWindow(int64_t window_id) {
  selected_window = window_id;
  return true;
}

bool ArgbDesktopCapturer::CaptureNow() {
  if (callback_ == nullptr) return false;
  if (fail || width_ <= 0 || height_ <= 0) {
    callback_->OnFrameCaptured(nullptr);
    return true;
  }
  TavroRTC::HeapDesktopFrame* frame =
      new TavroRTC::HeapDesktopFrame(TavroRTC::DesktopSize(width_, height_));
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* row = frame->data() + static_cast<size_t>(y) * frame->stride();
    for (int32_t x = 0; x < width_; ++x) {
      uint8_t* px = row + x * 4;
      if (flat) {
        memcpy(px, flat_pixel, 4);
        continue;
      }
      px[0] = static_cast<uint8_t>(x);
      px[1] = static_cast<uint8_t>(y);
      px[2] = static_cast<uint8_t>(frames_);
      px[3] = 255;
    }
  }
  ++frames_;
  callback_->OnFrameCaptured(frame);
  return true;
}

}  // namespace me_test
}  // namespace tavro
