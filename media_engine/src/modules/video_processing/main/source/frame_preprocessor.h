// Before encoding: thins the frame rate, turns and crops the picture to the
// encoder's orientation, scales it to the target size, measures content and
// stamps the watermark. Results go into pictures it owns; a picture it
// need not change goes on as it is.
#pragma once

#include <cstdint>
#include <memory>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "modules/video_processing/main/source/content_analysis.h"
#include "modules/video_processing/main/source/frame_decimator.h"
#include "modules/video_processing/main/source/spatial_resampler.h"
#include "modules/video_processing/main/source/watermark.h"

namespace TavroRTC {

class FramePreprocessor {
 public:
  FramePreprocessor();
  ~FramePreprocessor();
  FramePreprocessor(const FramePreprocessor&) = delete;
  FramePreprocessor& operator=(const FramePreprocessor&) = delete;

  void SetModuleId(int32_t id) { id_ = id; }
  void Reset();
  void EnableFrameDecimation(bool enable) { decimator_->EnableDecimation(enable); }
  void EnableMetrics(bool enable) { content_analysis_enabled_ = enable; }
  void SetResampleMode(int32_t mode) { resampler_->SetResampleMode(mode); }
  int32_t SetMaxRate(uint32_t rate);
  int32_t SetTarget(uint32_t width, uint32_t height, uint32_t rate);
  uint32_t DecimatedRate() { return decimator_->DecimatedRate(); }
  uint32_t OutputWidth() const { return static_cast<uint32_t>(resampler_->OutputWidth()); }
  uint32_t OutputHeight() const { return static_cast<uint32_t>(resampler_->OutputHeight()); }
  int32_t ShouldDropFrame();
  ContentMetricsRecord* LastMetrics() const { return content_metrics_; }
  int32_t SetWatermark(const char* path, int32_t x, int32_t y, int32_t width, int32_t height);
  int32_t Preprocess(const I420VideoFrame& frame, I420VideoFrame** processed, int32_t rotation, int32_t target_width,
                     int32_t target_height, bool keep_geometry);

 private:
  int32_t TurnAndCrop(const I420VideoFrame& frame, int r, bool target_landscape, int32_t target_width,
                      int32_t target_height);

  int32_t id_ = 0;
  ContentMetricsRecord* content_metrics_ = nullptr;
  uint32_t max_frame_rate_ = 0;
  I420VideoFrame turned_frame_;
  I420VideoFrame resampled_frame_;
  std::unique_ptr<SpatialResampler> resampler_;
  std::unique_ptr<ContentAnalysis> content_analysis_;
  std::unique_ptr<FrameDecimator> decimator_;
  std::unique_ptr<VPMWatermark> watermark_;
  bool content_analysis_enabled_ = false;
  int32_t frame_count_ = 0;
};

}  // namespace TavroRTC
