#include "modules/video_processing/main/source/content_analysis.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace TavroRTC {

int32_t ContentAnalysis::Setup(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  first_frame_ = true;
  skip_rows_ = 1;
  if (height >= 576 && width >= 704) skip_rows_ = 2;
  if (height >= 1080 && width >= 1920) skip_rows_ = 4;
  metrics_.reset();
  previous_luma_.clear();
  if (width <= 32 || height <= 32) {
    initialized_ = false;
    return -3;
  }
  metrics_.reset(new ContentMetricsRecord());
  previous_luma_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  return 0;
}

void ContentAnalysis::Clear() {
  metrics_.reset();
  previous_luma_.clear();
  width_ = height_ = 0;
  first_frame_ = true;
  initialized_ = false;
}

ContentMetricsRecord* ContentAnalysis::Metrics() { return initialized_ ? metrics_.get() : nullptr; }

ContentMetricsRecord* ContentAnalysis::Analyse(const I420VideoFrame& frame) {
  if (frame.IsZeroSize()) return nullptr;
  if (frame.width() != width_ || frame.height() != height_ || !metrics_) {
    if (Setup(frame.width(), frame.height()) != 0) return nullptr;
  }
  current_luma_ = frame.buffer(kYPlane);
  stride_ = frame.stride(kYPlane);
  ComputeSpatialMetrics();
  if (!first_frame_) ComputeMotionMetrics();
  for (int32_t row = 0; row < height_; ++row)
    std::memcpy(&previous_luma_[static_cast<size_t>(row) * width_], current_luma_ + row * stride_, width_);
  first_frame_ = false;
  initialized_ = true;
  metrics_->motion_magnitude = motion_level_;
  metrics_->spatial_pred_err = spatial_error_;
  metrics_->spatial_pred_err_h = spatial_error_h_;
  metrics_->spatial_pred_err_v = spatial_error_v_;
  return metrics_.get();
}

void ContentAnalysis::ComputeSpatialMetrics() {
  const int32_t columns = ((width_ - 2 * border_) / 16) * 16;
  uint64_t err = 0, errV = 0, errH = 0, pixels = 0;
  for (int32_t row = border_; row < height_ - border_; row += skip_rows_) {
    const uint8_t* line = current_luma_ + row * stride_;
    for (int32_t col = border_; col < border_ + columns; ++col) {
      const int c = line[col];
      const int t = line[col - stride_], b = line[col + stride_];
      const int l = line[col - 1], r = line[col + 1];
      err += static_cast<uint64_t>(std::abs(4 * c - (t + b + l + r)));
      errV += static_cast<uint64_t>(std::abs(2 * c - (t + b)));
      errH += static_cast<uint64_t>(std::abs(2 * c - (l + r)));
      pixels += static_cast<uint64_t>(c);
    }
  }
  if (pixels == 0) {
    spatial_error_ = spatial_error_v_ = spatial_error_h_ = 0;
    return;
  }
  spatial_error_ = static_cast<float>(err >> 2) / static_cast<float>(pixels);
  spatial_error_v_ = static_cast<float>(errV >> 1) / static_cast<float>(pixels);
  spatial_error_h_ = static_cast<float>(errH >> 1) / static_cast<float>(pixels);
}

void ContentAnalysis::ComputeMotionMetrics() {
  const int32_t columns = ((width_ - 2 * border_) / 16) * 16;
  uint64_t diff = 0, sum = 0, sumSq = 0, n = 0;
  for (int32_t row = border_; row < height_ - border_; row += skip_rows_) {
    const uint8_t* line = current_luma_ + row * stride_;
    const uint8_t* prev = &previous_luma_[static_cast<size_t>(row) * width_];
    for (int32_t col = border_; col < border_ + columns; ++col) {
      const int c = line[col];
      diff += static_cast<uint64_t>(std::abs(c - prev[col]));
      sum += static_cast<uint64_t>(c);
      sumSq += static_cast<uint64_t>(c * c);
      ++n;
    }
  }
  motion_level_ = 0;
  if (diff == 0 || n == 0) return;
  const float mean = static_cast<float>(sum) / static_cast<float>(n);
  const float contrast = static_cast<float>(sumSq) / static_cast<float>(n) - mean * mean;
  if (contrast > 0) motion_level_ = (static_cast<float>(diff) / static_cast<float>(n)) / std::sqrt(contrast);
}

}  // namespace TavroRTC
