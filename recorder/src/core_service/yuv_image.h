// Loads one still I420 picture from a raw YUV image file: a 41-byte text
// header of seven space-separated tokens (the second "W<width>", the third
// "H<height>"), 7 unread bytes, then the Y, U and V planes without padding.
#pragma once

#include <cstdint>
#include <fstream>

#include "core_service/video_frame.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

class yuv_image {
 public:
  static constexpr uint32_t kHeaderSize = 41;
  static constexpr uint32_t kDataOffset = 48;
  // Largest width or height accepted from a header.
  static constexpr uint32_t kMaxSide = 8192;

  // cfg_mgr may be null (nothing is logged then).
  explicit yuv_image(base::ConfigManager* cfg_mgr);
  yuv_image(const yuv_image&) = delete;
  yuv_image& operator=(const yuv_image&) = delete;

  bool load_yuv_file(const char* path);
  bool read_header();
  bool read_frame();
  // Reads `rows` rows of `row_bytes` into buf, advancing by `stride`.
  bool read_scalar(uint8_t* buf, uint32_t stride, uint32_t row_bytes,
                   uint32_t rows);
  bool is_complete();
  const video_frame& get_yuv_frame() const { return frame_; }

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  std::ifstream file_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  video_frame frame_;
  base::ConfigManager* cfg_mgr_;
};

}  // namespace recording
}  // namespace tavro
