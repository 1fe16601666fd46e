#include "modules/desktop_capture/cursor_composing_capturer.h"

namespace TavroRTC {

CursorComposingCapturer::CursorComposingCapturer(DesktopCapturer* desktop_capturer,
                                                 MouseCursorMonitor* mouse_monitor)
    : desktop_capturer_(desktop_capturer), mouse_monitor_(mouse_monitor) {}

CursorComposingCapturer::~CursorComposingCapturer() {
  capture_region_.Clear();
  cursor_.reset();
  mouse_monitor_.reset();
  desktop_capturer_.reset();
}

void CursorComposingCapturer::Start(DesktopCapturer::Callback* callback) {
  callback_ = callback;
  if (mouse_monitor_) mouse_monitor_->Init(this, 1);
  if (desktop_capturer_) desktop_capturer_->Start(this);
}

void CursorComposingCapturer::CaptureFrame(const DesktopRegion& region) {
  capture_region_ = region;
  if (compose_ && mouse_monitor_) mouse_monitor_->CaptureCursor();
  if (desktop_capturer_) desktop_capturer_->CaptureFrame(capture_region_);
}

int32_t CursorComposingCapturer::SourceWidth() {
  return desktop_capturer_ ? desktop_capturer_->SourceWidth() : 0;
}

int32_t CursorComposingCapturer::SourceHeight() {
  return desktop_capturer_ ? desktop_capturer_->SourceHeight() : 0;
}

SharedMemoryBlock* CursorComposingCapturer::AllocateSharedMemory(int32_t size) {
  return callback_ ? callback_->AllocateSharedMemory(size) : nullptr;
}

void CursorComposingCapturer::OnFrameCaptured(DesktopFrame* frame) {
  if (frame == nullptr) return;
  if (callback_ == nullptr) {
    delete frame;  // the frame is ours and nobody takes it
    return;
  }
  if (compose_ && cursor_ && cursor_state_ == MouseCursorMonitor::kInside) DrawCursor(frame);
  callback_->OnFrameCaptured(frame);
}

void CursorComposingCapturer::OnCursorShape(MouseCursor* cursor) {
  if (cursor != cursor_.get()) cursor_.reset(cursor);
}

void CursorComposingCapturer::OnCursorPosition(int32_t state, const DesktopVector& position,
                                               float scale) {
  cursor_state_ = state;
  cursor_position_ = position;
  scale_ = scale;
}

void CursorComposingCapturer::DrawCursor(DesktopFrame* frame) const {
  const DesktopFrame& image = *cursor_->image();
  const int32_t image_width = image.size().width;
  const int32_t image_height = image.size().height;
  DesktopRect placed(0, 0, image_width, image_height);
  if (!capture_region_.is_empty()) {
    DesktopRegion::Iterator first(capture_region_);
    const int32_t dx = static_cast<int32_t>(-first.rect().left * scale_);
    const int32_t dy = static_cast<int32_t>(-first.rect().top * scale_);
    placed = DesktopRect(dx, dy, image_width + dx, image_height + dy);
  }
  placed.Translate(cursor_position_.x - cursor_->hotspot().x,
                   cursor_position_.y - cursor_->hotspot().y);
  DesktopRect target = placed;
  target.IntersectWith(DesktopRect(0, 0, frame->size().width, frame->size().height));
  const int kPixel = DesktopFrame::kBytesPerPixel;
  for (int32_t i = 0; i < target.height(); ++i) {
    // The image is read compact: row r starts at r x width x 4.
    const uint8_t* source = image.data() +
                            (static_cast<ptrdiff_t>(target.top - placed.top + i) * image_width +
                             (target.left - placed.left)) * kPixel;
    uint8_t* dest = frame->data() + static_cast<ptrdiff_t>(target.top + i) * frame->stride() +
                    static_cast<ptrdiff_t>(target.left) * kPixel;
    for (int32_t j = 0; j < target.width(); ++j, source += kPixel, dest += kPixel) {
      const uint8_t alpha = source[3];
      if (alpha == 0) continue;
      if (alpha == 255) {
        for (int k = 0; k < 4; ++k) dest[k] = source[k];
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        dest[k] = static_cast<uint8_t>(dest[k] * (255 - alpha) / 255 + source[k]);
      }
    }
  }
}

}  // namespace TavroRTC
