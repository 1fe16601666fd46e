// Desktop-side fakes: a desktop capturer of 32-bit ARGB frames, a cursor
// monitor that reports a scripted cursor, and a consumer that keeps every
// frame it is handed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/mouse_cursor_monitor.h"

namespace tavro {
namespace me_test {

// Frames of width x height 32-bit pixels: pixel (x, y) of frame n is
// B = x, G = y, R = n, A = 255 (each mod 256), or `flat_pixel` everywhere
// while `flat` is set.
class ArgbDesktopCapturer : public TavroRTC::DesktopCapturer {
 public:
  ArgbDesktopCapturer(int32_t width, int32_t height) : width_(width), height_(height) {}
  void Start(Callback* callback) override { callback_ = callback; }
  void CaptureFrame(const TavroRTC::DesktopRegion&) override { CaptureNow(); }
  int32_t SourceWidth() override { return width_; }
  int32_t SourceHeight() override { return height_; }
  bool SelectScreen(int64_t screen_id) override;
  bool SelectWindow(int64_t window_id) override;
  // What CaptureFrame does, without a region: one frame to the callback
  // (null while `fail` is set); false before Start.
  bool CaptureNow();
  bool fail = false;
  bool flat = false;
  uint8_t flat_pixel[4] = {0, 0, 0, 255};
  int64_t selected_screen = -1;
  int64_t selected_window = -1;
  int frames() const { return frames_; }

 private:
  int32_t width_;
  int32_t height_;
  Callback* callback_ = nullptr;
  int frames_ = 0;
};

// Each CaptureCursor hands over `shape` (once; the callee owns it), then
// reports `state`, `position` and `scale`.
class ScriptedCursorMonitor : public TavroRTC::MouseCursorMonitor {
 public:
  void Init(Callback* callback, int32_t mode) override {
    callback_ = callback;
    init_mode = mode;
  }
  void CaptureCursor() override {
    ++captures;
    if (callback_ == nullptr) return;
    if (shape) callback_->OnCursorShape(shape.release());
    callback_->OnCursorPosition(state, position, scale);
  }
  std::unique_ptr<TavroRTC::MouseCursor> shape;
  int32_t state = 0;
  TavroRTC::DesktopVector position;
  float scale = 1.0f;
  int32_t init_mode = -1;
  int captures = 0;

 private:
  Callback* callback_ = nullptr;
};

// Keeps every frame (null ones too) in order.
class RecordingDesktopCallback : public TavroRTC::DesktopCapturer::Callback {
 public:
  TavroRTC::SharedMemoryBlock* AllocateSharedMemory(int32_t size) override {
    allocations.push_back(size);
    return nullptr;
  }
  void OnFrameCaptured(TavroRTC::DesktopFrame* frame) override { frames.emplace_back(frame); }
  std::vector<std::unique_ptr<TavroRTC::DesktopFrame>> frames;
  std::vector<int32_t> allocations;
};

}  // namespace me_test
}  // namespace tavro
