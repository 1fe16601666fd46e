// The processing module: its filters and preprocessor behind one lock.
#pragma once

#include <memory>

#include "modules/video_processing/main/interface/video_processing.h"
#include "modules/video_processing/main/source/frame_preprocessor.h"
#include "modules/video_processing/main/source/video_filters.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class VideoProcessingModuleImpl : public VideoProcessingModule {
 public:
  explicit VideoProcessingModuleImpl(int32_t id);
  ~VideoProcessingModuleImpl() override;

  int32_t SetModuleId(int32_t id) override;
  int32_t TimeUntilNextProcess() override { return -1; }
  int32_t Process() override { return -1; }
  void Reset() override;
  int32_t Deflickering(I420VideoFrame* frame, FrameStats* stats) override;
  int32_t Denoising(I420VideoFrame* frame) override;
  int32_t BrightnessDetection(const I420VideoFrame& frame, const FrameStats& stats) override;
  void EnableFrameDecimation(bool enable) override;
  int32_t SetTarget(uint32_t width, uint32_t height, uint32_t frame_rate) override;
  int32_t SetMaxRate(uint32_t frame_rate) override;
  uint32_t DecimatedRate() override;
  uint32_t OutputWidth() override;
  uint32_t OutputHeight() override;
  void SetResampleMode(int32_t mode) override;
  int32_t Preprocess(const I420VideoFrame& frame, I420VideoFrame** processed, int32_t rotation, int32_t target_width,
                     int32_t target_height, bool keep_geometry) override;
  int32_t ShouldDropFrame() override;
  ContentMetricsRecord* LastMetrics() override;
  void EnableMetrics(bool enable) override;
  int32_t SetWatermark(const char* path, int32_t x, int32_t y, int32_t width, int32_t height) override;

 private:
  int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> module_lock_;
  VPMDeflickering deflickering_;
  VPMDenoising denoising_;
  VPMBrightnessDetection brightness_detection_;
  FramePreprocessor frame_preprocessor_;
};

}  // namespace TavroRTC
