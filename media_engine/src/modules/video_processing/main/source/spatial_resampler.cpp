#include "modules/video_processing/main/source/spatial_resampler.h"

namespace TavroRTC {

int32_t SpatialResampler::SetTargetSize(int32_t width, int32_t height) {
  if (mode_ == 0) return 0;
  if (width <= 0 || height <= 0) return -3;
  target_width_ = width;
  target_height_ = height;
  return 0;
}

void SpatialResampler::Reset() {
  mode_ = 1;
  target_width_ = 0;
  target_height_ = 0;
}

bool SpatialResampler::NeedsResample(int32_t width, int32_t height) const {
  if (width == target_width_ && height == target_height_) return false;
  return mode_ != 0;
}

int32_t SpatialResampler::Resample(const I420VideoFrame& in, I420VideoFrame* out) {
  if (mode_ == 0 || (in.width() == target_width_ && in.height() == target_height_)) return 0;
  const int configured = scaler_.Configure(in.width(), in.height(), target_width_, target_height_, kI420, kI420, 2);
  if (configured < 0) return configured;
  const int scaled = scaler_.Scale(in, out);
  out->set_timestamp(in.timestamp());
  out->set_render_time_ms(in.render_time_ms());
  return scaled == 0 ? 0 : -4;
}

}  // namespace TavroRTC
