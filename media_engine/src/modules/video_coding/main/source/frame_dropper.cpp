#include "modules/video_coding/main/source/frame_dropper.h"

#include <algorithm>

namespace TavroRTC {

VCMFrameDropPolicy::VCMFrameDropPolicy() : VCMFrameDropPolicy(4.0f) {}

VCMFrameDropPolicy::VCMFrameDropPolicy(float maxDropDurationSecs)
    : keyFrameRatio_(0.99f),
      deltaFrameSizeAvgKbits_(0.9f),
      dropRatio_(0.9f, 0.96f),
      maxDropDurationSecs_(maxDropDurationSecs) {
  Reset();
}

void VCMFrameDropPolicy::Reset() {
  keyFrameRatio_.Reset(0.99f);
  keyFrameRatio_.Apply(1.0f, 1.0f / 300.0f);
  deltaFrameSizeAvgKbits_.Reset(0.9f);
  keyFrameSpreadFrames_ = 15.0f;
  keyFrameCount_ = 0;
  keyFrameSizeAvgKbits_ = 0.0f;
  accumulator_ = 0.0f;
  accumulatorMax_ = 150.0f;
  targetBitRate_ = 300.0f;
  dropNext_ = false;
  dropRatio_.Reset(0.9f);
  dropRatio_.Apply(0.0f, 0.0f);
  dropRatioAlpha_ = 0.9f;
  dropCount_ = 0;
  incomingFrameRate_ = 30.0f;
  wasBelowMax_ = true;
}

void VCMFrameDropPolicy::Enable(bool enable) { enabled_ = enable; }

void VCMFrameDropPolicy::SetTargetRates(float bitrate, float incomingFrameRate) {
  accumulatorMax_ = bitrate * 0.5f;
  if (targetBitRate_ > 0.0f && bitrate < targetBitRate_ && accumulator_ > accumulatorMax_) {
    // Keep the bucket as full, relative to the new rate, as it was.
    accumulator_ = bitrate / targetBitRate_ * accumulator_;
  }
  targetBitRate_ = bitrate;
  CapAccumulator();
  incomingFrameRate_ = incomingFrameRate;
}

void VCMFrameDropPolicy::CapAccumulator() {
  const float maxAccumulator = targetBitRate_ * 3.0f;
  if (accumulator_ > maxAccumulator) accumulator_ = maxAccumulator;
}

void VCMFrameDropPolicy::AddFrame(uint32_t frameSizeBytes, bool deltaFrame) {
  if (!enabled_) return;
  float kbits = 8.0f * static_cast<float>(frameSizeBytes) / 1000.0f;
  if (deltaFrame) {
    const float avg = deltaFrameSizeAvgKbits_.filtered();
    if (avg != ExpFilter::kValueUndefined && kbits > 3.0f * avg && keyFrameCount_ <= 0) {
      keyFrameCount_ = static_cast<int32_t>(keyFrameSpreadFrames_ + 0.5f);
      keyFrameSizeAvgKbits_ = kbits / static_cast<float>(keyFrameCount_);
      kbits = 0.0f;
    } else {
      deltaFrameSizeAvgKbits_.Apply(1.0f, kbits);
    }
    keyFrameRatio_.Apply(1.0f, 0.0f);
  } else {
    keyFrameRatio_.Apply(1.0f, 1.0f);
    if (keyFrameCount_ <= 0) {
      const float ratio = keyFrameRatio_.filtered();
      if (ratio > 1e-5f && 1.0f / ratio < keyFrameSpreadFrames_) {
        keyFrameCount_ = static_cast<int32_t>(1.0f / ratio + 0.5f);
      } else {
        keyFrameCount_ = static_cast<int32_t>(keyFrameSpreadFrames_ + 0.5f);
      }
      keyFrameSizeAvgKbits_ = kbits / static_cast<float>(keyFrameCount_);
      kbits = 0.0f;
    }
  }
  accumulator_ += kbits;
  CapAccumulator();
}

void VCMFrameDropPolicy::Drain(float inputFrameRate) {
  if (!enabled_ || inputFrameRate == 0.0f || targetBitRate_ < 0.0f) return;
  keyFrameSpreadFrames_ = std::max(5.0f, 0.5f * inputFrameRate);
  float leak = targetBitRate_ / inputFrameRate;
  if (keyFrameCount_ > 0) {
    leak -= keyFrameSizeAvgKbits_;
    --keyFrameCount_;
  }
  accumulator_ = std::max(0.0f, accumulator_ - leak);
  UpdateRatio();
}

void VCMFrameDropPolicy::UpdateRatio() {
  dropRatioAlpha_ = accumulator_ > 1.3f * accumulatorMax_ ? 0.8f : 0.9f;
  dropRatio_.SetAlpha(dropRatioAlpha_);
  if (accumulator_ > accumulatorMax_) {
    dropNext_ = wasBelowMax_;
    dropRatio_.Apply(1.0f, 1.0f);
    dropRatio_.SetAlpha(0.9f);
  } else {
    dropRatio_.Apply(1.0f, 0.0f);
  }
  wasBelowMax_ = accumulator_ < accumulatorMax_;
}

bool VCMFrameDropPolicy::ShouldDrop() {
  if (!enabled_) return false;
  if (dropNext_) {
    dropNext_ = false;
    dropCount_ = 0;
  }
  const float ratio = dropRatio_.filtered();
  if (ratio >= 0.5f) {
    const float denom = 1.0f - ratio;
    int32_t limit = denom < 1e-5f ? 99999 : static_cast<int32_t>(1.0f / denom - 1.0f + 0.5f);
    const int32_t maxDrops = static_cast<int32_t>(incomingFrameRate_ * maxDropDurationSecs_);
    limit = std::min(limit, maxDrops);
    if (dropCount_ < 0) dropCount_ = -dropCount_;
    if (dropCount_ < limit) {
      ++dropCount_;
      return true;
    }
  } else if (ratio > 0.0f && ratio < 0.5f) {
    const int32_t limit =
        ratio < 1e-5f ? -99999 : -static_cast<int32_t>(1.0f / ratio - 1.0f + 0.5f);
    if (dropCount_ > 0) dropCount_ = -dropCount_;
    if (dropCount_ > limit) {
      if (dropCount_ == 0) {
        dropCount_ = -1;
        return true;
      }
      --dropCount_;
      return false;
    }
  }
  dropCount_ = 0;
  return false;
}

}  // namespace TavroRTC
