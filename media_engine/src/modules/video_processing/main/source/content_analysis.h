// Spatial prediction errors and motion of the luma plane, for the encoder's
// content-adaptive decisions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_processing/main/interface/video_processing.h"

namespace TavroRTC {

class ContentAnalysis {
 public:
  // 0, or -3 for a picture of 32 or fewer rows or columns.
  int32_t Setup(int32_t width, int32_t height);
  // Null for an empty or too small picture.
  ContentMetricsRecord* Analyse(const I420VideoFrame& frame);
  ContentMetricsRecord* Metrics();
  void Clear();

 private:
  void ComputeSpatialMetrics();
  void ComputeMotionMetrics();

  const uint8_t* current_luma_ = nullptr;
  std::vector<uint8_t> previous_luma_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  int32_t skip_rows_ = 1;
  int32_t border_ = 8;
  float motion_level_ = 0;
  float spatial_error_ = 0;
  float spatial_error_h_ = 0;
  float spatial_error_v_ = 0;
  bool first_frame_ = true;
  bool initialized_ = false;
  std::unique_ptr<ContentMetricsRecord> metrics_;
};

}  // namespace TavroRTC
