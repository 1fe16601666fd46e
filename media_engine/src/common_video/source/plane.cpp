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
  // Shared bytes are not carried into the own buffer: Allocate clears nothing
  // but promises no content either.
  if (shared_ != nullptr) {
    Unshare();
    plane_size_ = 0;
  }
  stride_ = stride;
  if (Reserve(allocated_size) < 0) return -1;
  plane_size_ = plane_size;
  return 0;
}

int Plane::Copy(const Plane& source) {
  if (&source == this) return 0;
  const int size = source.allocated_size();
  if (size <= 0) return -1;
  if (Own(size) < 0) return -1;
  if (source.buffer() != nullptr) {
    memcpy(buffer_, source.buffer(), static_cast<size_t>(source.plane_size_));
  }
  stride_ = source.stride_;
  plane_size_ = source.plane_size_;
  return 0;
}

int Plane::Copy(int size, int stride, const uint8_t* bytes) {
  if (size <= 0) return -1;
  // The bytes may be the ones this plane shows: held until copied.
  std::shared_ptr<const void> keeper = keeper_;
  if (Own(size) < 0) return -1;
  memcpy(buffer_, bytes, static_cast<size_t>(size));
  plane_size_ = size;
  stride_ = stride;
  return 0;
}

int Plane::Own(int size) {
  if (shared_ == nullptr) return Reserve(size);
  // The own buffer's old bytes need no keeping.
  const int shown = plane_size_;
  plane_size_ = 0;
  if (Reserve(size) < 0) {
    plane_size_ = shown;
    return -1;
  }
  Unshare();
  return 0;
}

int Plane::Share(int size, int stride, const uint8_t* bytes, std::shared_ptr<const void> keeper) {
  if (size <= 0 || stride <= 0 || bytes == nullptr || keeper == nullptr) return -1;
  shared_ = bytes;
  keeper_ = std::move(keeper);
  plane_size_ = size;
  stride_ = stride;
  return 0;
}

uint8_t* Plane::buffer() {
  if (shared_ == nullptr) return buffer_;
  // Someone else's bytes are never written: a writer gets its own copy.
  if (Copy(plane_size_, stride_, shared_) < 0) return nullptr;
  return buffer_;
}

void Plane::Swap(Plane& other) {
  std::swap(shared_, other.shared_);
  keeper_.swap(other.keeper_);
  std::swap(stride_, other.stride_);
  std::swap(allocated_size_, other.allocated_size_);
  std::swap(plane_size_, other.plane_size_);
  std::swap(buffer_, other.buffer_);
}

}  // namespace TavroRTC
