// Captured desktop pictures of 4-byte pixels (alpha in the fourth byte) with
// the region that changed, and the mouse cursor made of one.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/desktop_capture/desktop_geometry.h"
#include "modules/desktop_capture/desktop_region.h"

namespace TavroRTC {

// Supplied by the capture consumer.
class SharedMemoryBlock {
 public:
  virtual ~SharedMemoryBlock() {}
  virtual uint8_t* data() = 0;
};

// Owned by whoever holds it last.
class DesktopFrame {
 public:
  static constexpr int kBytesPerPixel = 4;

  virtual ~DesktopFrame();
  DesktopFrame(const DesktopFrame&) = delete;
  DesktopFrame& operator=(const DesktopFrame&) = delete;

  DesktopSize size() const { return size_; }
  int32_t stride() const { return stride_; }
  uint8_t* data() const { return data_; }
  SharedMemoryBlock* shared_memory() const { return shared_memory_.get(); }
  const DesktopRegion& updated_region() const { return updated_region_; }
  DesktopRegion* mutable_updated_region() { return &updated_region_; }

 protected:
  DesktopFrame(DesktopSize size, int32_t stride, uint8_t* data,
               SharedMemoryBlock* shared_memory = nullptr);

 private:
  DesktopSize size_;
  int32_t stride_;
  uint8_t* data_;  // not owned by the base
  std::unique_ptr<SharedMemoryBlock> shared_memory_;
  DesktopRegion updated_region_;
};

// Owns a compact buffer (stride = width x 4), not cleared.
class HeapDesktopFrame : public DesktopFrame {
 public:
  explicit HeapDesktopFrame(DesktopSize size);
  ~HeapDesktopFrame() override;
  // A compact copy of the pixels and the updated region.
  static HeapDesktopFrame* Duplicate(const DesktopFrame& frame);
};

// Pixels in a consumer's block, which it owns and deletes.
class ShmBackedDesktopFrame : public DesktopFrame {
 public:
  ShmBackedDesktopFrame(DesktopSize size, int32_t stride, SharedMemoryBlock* block);
};

class MouseCursor {
 public:
  // Takes the image; the hotspot lies within it, bounds inclusive.
  MouseCursor(DesktopFrame* image, const DesktopVector& hotspot);
  ~MouseCursor();
  MouseCursor(const MouseCursor&) = delete;
  MouseCursor& operator=(const MouseCursor&) = delete;
  static MouseCursor* Duplicate(const MouseCursor& cursor);

  const DesktopFrame* image() const { return image_.get(); }
  const DesktopVector& hotspot() const { return hotspot_; }

 private:
  std::unique_ptr<DesktopFrame> image_;
  DesktopVector hotspot_;
};

}  // namespace TavroRTC
