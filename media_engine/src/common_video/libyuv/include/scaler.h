// Scales I420 pictures with libyuv; configured with the current source size
// before each use.
#pragma once

#include <libyuv/scale.h>

#include "common_video/libyuv/include/video_conversion.h"

namespace TavroRTC {

class Scaler {
 public:
  Scaler() = default;
  ~Scaler() = default;

  // 0, or -1 (unconfigured) for a non-positive size, differing types or a
  // type other than I420, IYUV and YV12. `method` is a libyuv FilterMode.
  int Configure(int src_width, int src_height, int dst_width, int dst_height,
                VideoType src_video_type, VideoType dst_video_type, int method);
  // 0; -1 for an empty source; -2 when not configured; or libyuv's result.
  int Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame);

 private:
  int method_ = libyuv::kFilterBilinear;
  int src_width_ = 0;
  int src_height_ = 0;
  int dst_width_ = 0;
  int dst_height_ = 0;
  bool configured_ = false;
};

}  // namespace TavroRTC
