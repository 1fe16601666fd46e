// The video engine's picture-processing toolbox: the frame preprocessor
// (rate thinning, turning, cropping, scaling, content metrics, watermark)
// and the luma filters a capturer uses (statistics, deflickering,
// brightness warnings, denoising), plus colour enhancement and brightening.
#pragma once

#include <cstdint>

#include "common_video/interface/i420_video_frame.h"

namespace TavroRTC {

struct ContentMetricsRecord {
  float motion_magnitude = 0;
  float spatial_pred_err = 0;
  float spatial_pred_err_h = 0;
  float spatial_pred_err_v = 0;
};

class VideoProcessingModule {
 public:
  typedef TavroRTC::ContentMetricsRecord ContentMetricsRecord;
  struct FrameStats {
    uint32_t histogram[256];
    uint32_t mean;
    uint32_t sum;
    uint32_t num_pixels;
    uint8_t subsample_width;
    uint8_t subsample_height;
  };

  enum BrightnessWarning { kNoWarning = 0, kDarkWarning = 1, kBrightWarning = 2 };

  static VideoProcessingModule* Create(int32_t id);
  static void Destroy(VideoProcessingModule* module);

  virtual int32_t SetModuleId(int32_t id) = 0;
  virtual int32_t TimeUntilNextProcess() = 0;
  virtual int32_t Process() = 0;
  virtual ~VideoProcessingModule() {}

  virtual void Reset() = 0;
  virtual int32_t Deflickering(I420VideoFrame* frame, FrameStats* stats) = 0;
  virtual int32_t Denoising(I420VideoFrame* frame) = 0;
  virtual int32_t BrightnessDetection(const I420VideoFrame& frame, const FrameStats& stats) = 0;
  virtual void EnableFrameDecimation(bool enable) = 0;
  virtual int32_t SetTarget(uint32_t width, uint32_t height, uint32_t frame_rate) = 0;
  virtual int32_t SetMaxRate(uint32_t frame_rate) = 0;
  virtual uint32_t DecimatedRate() = 0;
  virtual uint32_t OutputWidth() = 0;
  virtual uint32_t OutputHeight() = 0;
  virtual void SetResampleMode(int32_t mode) = 0;
  // 0: go on with *processed (null: the input unchanged); 1: drop; < 0: error.
  virtual int32_t Preprocess(const I420VideoFrame& frame, I420VideoFrame** processed, int32_t rotation,
                             int32_t target_width, int32_t target_height, bool keep_geometry) = 0;
  virtual int32_t ShouldDropFrame() = 0;
  virtual ContentMetricsRecord* LastMetrics() = 0;
  virtual void EnableMetrics(bool enable) = 0;
  // An RGBA PNG fitted into width x height at (x, y); a null path switches it off.
  virtual int32_t SetWatermark(const char* path, int32_t x, int32_t y, int32_t width, int32_t height) = 0;

  // Clears `stats` and fills it from a subsample of the luma plane; -3 for an empty frame.
  static int32_t GetFrameStats(FrameStats* stats, const I420VideoFrame& frame);
  static bool ValidFrameStats(const FrameStats& stats) { return stats.num_pixels != 0; }
  static void ClearFrameStats(FrameStats* stats);
};

namespace VideoProcessing {
int32_t ColorEnhancement(I420VideoFrame* frame);
int32_t Brighten(I420VideoFrame* frame, int delta);
// The colour-enhancement table, T[u][v] at u * 256 + v.
const uint8_t* ColorEnhancementTable();
}  // namespace VideoProcessing

}  // namespace TavroRTC
