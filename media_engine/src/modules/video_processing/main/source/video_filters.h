// The luma filters of the processing module, each with its own state.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_processing/main/interface/video_processing.h"

namespace TavroRTC {

class VPMDeflickering {
 public:
  VPMDeflickering() { Reset(); }
  void SetId(int32_t id) { id_ = id; }
  void Reset();
  int32_t ProcessFrame(I420VideoFrame* frame, VideoProcessingModule::FrameStats* stats);

 private:
  static constexpr int kMeanBufferSize = 32;
  static constexpr int kFrameHistory = 15;
  static constexpr int kNumQuants = 14;
  int32_t PreDetection(uint32_t timestamp, const VideoProcessingModule::FrameStats& stats);
  int32_t DetectFlicker();

  int32_t id_ = 0;
  uint32_t mean_buffer_length_ = 0;
  int32_t detection_state_ = 0;
  int32_t mean_buffer_[kMeanBufferSize];
  uint32_t timestamp_buffer_[kMeanBufferSize];
  uint32_t frame_rate_ = 0;
  uint8_t quant_history_[kFrameHistory][kNumQuants];
};

class VPMDenoising {
 public:
  void SetId(int32_t id) { id_ = id; }
  void Reset();
  int32_t ProcessFrame(I420VideoFrame* frame);

 private:
  int32_t id_ = 0;
  std::vector<uint32_t> moment1_;
  std::vector<uint32_t> moment2_;
  uint32_t frame_size_ = 0;
  int32_t frame_counter_ = 0;
};

class VPMBrightnessDetection {
 public:
  void SetId(int32_t id) { id_ = id; }
  void Reset() { bright_count_ = dark_count_ = 0; }
  int32_t ProcessFrame(const I420VideoFrame& frame, const VideoProcessingModule::FrameStats& stats);

 private:
  int32_t id_ = 0;
  uint32_t bright_count_ = 0;
  uint32_t dark_count_ = 0;
};

}  // namespace TavroRTC
