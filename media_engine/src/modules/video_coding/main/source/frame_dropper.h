// The send side's leaky bucket: encoded frames fill it (in kbit), every
// incoming picture drains it at target / frame rate, and an overflowing
// bucket makes it drop pictures at a filtered ratio. Key frames and unusually
// large delta frames are spread over the following pictures.
#pragma once

#include <cstdint>

#include "modules/video_processing/main/source/exp_filter.h"

namespace TavroRTC {

class VCMFrameDropPolicy {
 public:
  VCMFrameDropPolicy();
  explicit VCMFrameDropPolicy(float maxDropDurationSecs);

  void Reset();
  void Enable(bool enable);
  bool Enabled() const { return enabled_; }
  // bitrate in kbit/s.
  void SetTargetRates(float bitrate, float incomingFrameRate);
  void AddFrame(uint32_t frameSizeBytes, bool deltaFrame);
  void Drain(float inputFrameRate);
  bool ShouldDrop();

  float BucketLevel() const { return accumulator_; }
  float BucketWindow() const { return accumulatorMax_; }
  float DropRatio() const { return dropRatio_.filtered(); }
  float DropRatioAlpha() const { return dropRatioAlpha_; }
  int32_t SpreadCount() const { return keyFrameCount_; }
  float SpreadShare() const { return keyFrameSizeAvgKbits_; }

 private:
  void UpdateRatio();
  void CapAccumulator();

  ExpFilter keyFrameRatio_;
  ExpFilter deltaFrameSizeAvgKbits_;
  float keyFrameSpreadFrames_ = 15.0f;
  int32_t keyFrameCount_ = 0;
  float keyFrameSizeAvgKbits_ = 0.0f;
  float accumulator_ = 0.0f;
  float accumulatorMax_ = 150.0f;
  float targetBitRate_ = 300.0f;
  bool dropNext_ = false;
  ExpFilter dropRatio_;
  float dropRatioAlpha_ = 0.9f;  // the drop ratio filter's current factor
  int32_t dropCount_ = 0;
  float incomingFrameRate_ = 30.0f;
  bool wasBelowMax_ = true;
  bool enabled_ = true;
  float maxDropDurationSecs_ = 4.0f;
};

}  // namespace TavroRTC
