// The buffer of one picture plane: 64-byte aligned, grows but never shrinks.
#pragma once

#include <cstdint>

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
  void Swap(Plane& other);

  uint8_t* buffer() { return buffer_; }
  const uint8_t* buffer() const { return buffer_; }
  int allocated_size() const { return allocated_size_; }
  int plane_size() const { return plane_size_; }
  int stride() const { return stride_; }
  void ResetSize() { plane_size_ = 0; }
  bool IsZeroSize() const { return plane_size_ == 0; }

 private:
  uint8_t* buffer_ = nullptr;
  int allocated_size_ = 0;
  int plane_size_ = 0;
  int stride_ = 0;
};

}  // namespace TavroRTC
