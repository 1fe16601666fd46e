#include "common_video/interface/plane.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/aligned_malloc.h"

namespace TavroRTC {

namespace {
constexpr size_t kBufferAlignment = 64;
}

Plane::~Plane() { AlignedFree(buffer_); }

int Plane::Reserve(int new_size) {
  if (new_size <= 0) return -1;
  if (new_size <= allocated_size_) return 0;
  auto* fresh = static_cast<uint8_t*>(AlignedMalloc(static_cast<size_t>(new_size), kBufferAlignment));
  if (fresh == nullptr) return -1;
  if (buffer_ != nullptr && plane_size_ > 0) {
    memcpy(fresh, buffer_, static_cast<size_t>(std::min(plane_size_, allocated_size_)));
  }
  AlignedFree(buffer_);
  buffer_ = fresh;
  allocated_size_ = new_size;
  return 0;
}

int Plane::Allocate(int allocated_size, int stride, int plane_size) {
  if (allocated_size <= 0 || stride <= 0 || plane_size <= 0) return -1;
  stride_ = stride;
  if (Reserve(allocated_size) < 0) return -1;
  plane_size_ = plane_size;
  return 0;
}

int Plane::Copy(const Plane& source) {
  if (source.allocated_size_ <= 0) return -1;
  if (Reserve(source.allocated_size_) < 0) return -1;
  if (source.buffer_ != nullptr) {
    memcpy(buffer_, source.buffer_, static_cast<size_t>(source.plane_size_));
  }
  stride_ = source.stride_;
  plane_size_ = source.plane_size_;
  return 0;
}

int Plane::Copy(int size, int stride, const uint8_t* bytes) {
  if (size <= 0) return -1;
  if (Reserve(size) < 0) return -1;
  memcpy(buffer_, bytes, static_cast<size_t>(size));
  plane_size_ = size;
  stride_ = stride;
  return 0;
}

void Plane::Swap(Plane& other) {
  std::swap(stride_, other.stride_);
  std::swap(allocated_size_, other.allocated_size_);
  std::swap(plane_size_, other.plane_size_);
  std::swap(buffer_, other.buffer_);
}

}  // namespace TavroRTC
