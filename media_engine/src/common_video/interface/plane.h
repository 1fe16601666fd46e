// The buffer of one picture plane: 64-byte aligned, grows but never shrinks.
// A plane may instead show bytes someone else owns (Share): they are
// read-only, and the first writable access copies them into its own buffer.
#pragma once

#include <cstdint>
#include <memory>

namespace TavroRTC {

class Plane {
 public:
  Plane() = default;
  ~Plane();
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;

  // 0 on success; -1 for a non-positive size or when memory runs out (the
  // old buffer is then kept).
  int Reserve(int new_size);
  // Bytes are not cleared.
  int Allocate(int allocated_size, int stride, int plane_size);
  int Copy(const Plane& source);
  int Copy(int size, int stride, const uint8_t* bytes);
  // Shows `size` bytes at `bytes` without copying; `keeper` keeps them alive
  // and unchanged for as long as the plane (or whoever it is swapped to)
  // shows them. The plane's own buffer is kept for later use.
  int Share(int size, int stride, const uint8_t* bytes, std::shared_ptr<const void> keeper);
  bool IsShared() const { return shared_ != nullptr; }
  // What keeps shared bytes alive (null for the plane's own buffer).
  const std::shared_ptr<const void>& keeper() const { return keeper_; }
  void Swap(Plane& other);

  // Writable: shared bytes are copied first (null when memory runs out).
  uint8_t* buffer();
  const uint8_t* buffer() const { return shared_ != nullptr ? shared_ : buffer_; }
  int allocated_size() const { return shared_ != nullptr ? plane_size_ : allocated_size_; }
  int plane_size() const { return plane_size_; }
  int stride() const { return stride_; }
  void ResetSize() {
    plane_size_ = 0;
    Unshare();
  }
  bool IsZeroSize() const { return plane_size_ == 0; }

 private:
  // Reserve for bytes about to be written into the own buffer: stops
  // showing shared bytes (only once the memory is there).
  int Own(int size);
  // Drops the shared bytes without copying them.
  void Unshare() {
    shared_ = nullptr;
    keeper_.reset();
  }

  const uint8_t* shared_ = nullptr;
  std::shared_ptr<const void> keeper_;
  uint8_t* buffer_ = nullptr;
  int allocated_size_ = 0;
  int plane_size_ = 0;
  int stride_ = 0;
};

}  // namespace TavroRTC
