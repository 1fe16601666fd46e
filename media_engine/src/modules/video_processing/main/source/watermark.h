// One PNG image with transparency, fitted into a box without distortion and
// blended onto every picture at a fixed offset.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

// Pixels in libyuv's ARGB byte order (B, G, R, A), rows packed.
struct ArgbImage {
  ArgbImage(int32_t w, int32_t h)
      : width(w), height(h), size(w * h * 4), data(static_cast<size_t>(w) * static_cast<size_t>(h) * 4) {}
  int32_t width;
  int32_t height;
  int32_t size;
  std::vector<uint8_t> data;
};

class VPMWatermark {
 public:
  // Images larger than this in either direction are refused.
  static constexpr uint32_t kMaxImageSide = 8192;

  VPMWatermark();
  ~VPMWatermark();
  VPMWatermark(const VPMWatermark&) = delete;
  VPMWatermark& operator=(const VPMWatermark&) = delete;

  // 0 done (or disabled), 1 invalid box, 2 cannot open, 3 not a PNG,
  // 4 decoder set-up, 5 not RGBA, 6 decoding error or too large.
  int32_t SetWatermark(const char* path, int32_t x, int32_t y, int32_t width, int32_t height);
  // 0 done or disabled, -1 the offset lies outside the picture.
  int32_t Apply(I420VideoFrame* frame);
  bool enabled() const;

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t frame_width_ = 0;
  int32_t frame_height_ = 0;
  int32_t visible_width_ = 0;
  int32_t visible_height_ = 0;
  int32_t canvas_offset_ = 0;
  std::unique_ptr<ArgbImage> image_;
  std::unique_ptr<ArgbImage> canvas_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool enabled_ = false;
};

}  // namespace TavroRTC
