#include "modules/desktop_capture/desktop_frame.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

DesktopFrame::DesktopFrame(DesktopSize size, int32_t stride, uint8_t* data,
                           SharedMemoryBlock* shared_memory)
    : size_(size), stride_(stride), data_(data), shared_memory_(shared_memory) {}

DesktopFrame::~DesktopFrame() = default;

HeapDesktopFrame::HeapDesktopFrame(DesktopSize size)
    : DesktopFrame(size, size.width * kBytesPerPixel,
                   new uint8_t[static_cast<size_t>(size.width) * kBytesPerPixel * size.height]) {}

HeapDesktopFrame::~HeapDesktopFrame() { delete[] data(); }

HeapDesktopFrame* HeapDesktopFrame::Duplicate(const DesktopFrame& frame) {
  HeapDesktopFrame* copy = new HeapDesktopFrame(frame.size());
  const size_t row_bytes = static_cast<size_t>(frame.size().width) * kBytesPerPixel;
  for (int32_t y = 0; y < frame.size().height; ++y) {
    memcpy(copy->data() + y * copy->stride(), frame.data() + static_cast<ptrdiff_t>(y) * frame.stride(),
           row_bytes);
  }
  *copy->mutable_updated_region() = frame.updated_region();
  return copy;
}

ShmBackedDesktopFrame::ShmBackedDesktopFrame(DesktopSize size, int32_t stride,
                                             SharedMemoryBlock* block)
    : DesktopFrame(size, stride, block->data(), block) {}

MouseCursor::MouseCursor(DesktopFrame* image, const DesktopVector& hotspot)
    : image_(image), hotspot_(hotspot) {
  TAVRO_ASSERT_AT(0 <= hotspot.x && hotspot.x <= image->size().width, "hotspot inside the image",
                  __FILE__, __LINE__);
  TAVRO_ASSERT_AT(0 <= hotspot.y && hotspot.y <= image->size().height,
                  "hotspot inside the image", __FILE__, __LINE__);
}

MouseCursor::~MouseCursor() = default;

MouseCursor* MouseCursor::Duplicate(const MouseCursor& cursor) {
  return new MouseCursor(HeapDesktopFrame::Duplicate(*cursor.image()), cursor.hotspot());
}

}  // namespace TavroRTC
