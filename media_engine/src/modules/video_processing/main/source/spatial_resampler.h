// Scales pictures to the target size (mode 0: never).
#pragma once

#include <cstdint>

#include "common_video/interface/i420_video_frame.h"
#include "common_video/libyuv/include/scaler.h"

namespace TavroRTC {

class SpatialResampler {
 public:
  virtual ~SpatialResampler() {}
  virtual int32_t SetTargetSize(int32_t width, int32_t height);
  virtual void SetResampleMode(int32_t mode) { mode_ = mode; }
  virtual void Reset();
  virtual int32_t Resample(const I420VideoFrame& in, I420VideoFrame* out);
  virtual int32_t OutputWidth() const { return target_width_; }
  virtual int32_t OutputHeight() const { return target_height_; }
  virtual bool NeedsResample(int32_t width, int32_t height) const;

 private:
  int32_t mode_ = 1;
  int32_t target_width_ = 0;
  int32_t target_height_ = 0;
  Scaler scaler_;
};

}  // namespace TavroRTC
