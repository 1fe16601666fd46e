// Small helpers for tests that draw into I420 frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core_service/video_frame.h"

namespace tavro {
namespace recording {
namespace testing {

inline uint8_t& luma(video_frame& f, uint32_t x, uint32_t y) {
  return f.y_plane[static_cast<size_t>(y) * f.y_stride + x];
}
inline uint8_t& chroma_u(video_frame& f, uint32_t cx, uint32_t cy) {
  return f.u_plane[static_cast<size_t>(cy) * f.u_stride + cx];
}
inline uint8_t& chroma_v(video_frame& f, uint32_t cx, uint32_t cy) {
  return f.v_plane[static_cast<size_t>(cy) * f.v_stride + cx];
}

// Fills the visible part of every plane.
inline void paint(video_frame& f, uint8_t y, uint8_t u, uint8_t v) {
  for (uint32_t r = 0; r < f.height; ++r) {
    std::memset(f.y_plane + static_cast<size_t>(r) * f.y_stride, y, f.width);
  }
  for (uint32_t r = 0; r < f.height / 2; ++r) {
    std::memset(f.u_plane + static_cast<size_t>(r) * f.u_stride, u, f.width / 2);
    std::memset(f.v_plane + static_cast<size_t>(r) * f.v_stride, v, f.width / 2);
  }
}

inline video_frame solid(uint32_t w, uint32_t h, uint8_t y, uint8_t u,
                         uint8_t v) {
  video_frame f(w, h);
  paint(f, y, u, v);
  return f;
}

// Planes allocated to the exact byte (stride = width, height / 2 chroma
// rows), so a write or read past the picture lands outside the heap block.
struct tight_planes {
  tight_planes(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v)
      : width(w),
        height(h),
        y_bytes(static_cast<size_t>(w) * h, y),
        u_bytes(static_cast<size_t>(w / 2) * (h / 2), u),
        v_bytes(static_cast<size_t>(w / 2) * (h / 2), v) {}

  void fill(uint8_t y, uint8_t u, uint8_t v) {
    std::fill(y_bytes.begin(), y_bytes.end(), y);
    std::fill(u_bytes.begin(), u_bytes.end(), u);
    std::fill(v_bytes.begin(), v_bytes.end(), v);
  }

  video_frame borrow() {
    return video_frame(0, width, height, width, width / 2, width / 2,
                       y_bytes.data(), u_bytes.data(), v_bytes.data(),
                       BUFFER_MODE_BORROWED);
  }

  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> y_bytes;
  std::vector<uint8_t> u_bytes;
  std::vector<uint8_t> v_bytes;
};

}  // namespace testing
}  // namespace recording
}  // namespace tavro
