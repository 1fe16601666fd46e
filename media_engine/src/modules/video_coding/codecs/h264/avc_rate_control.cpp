#include "modules/video_coding/codecs/h264/avc_rate_control.h"

#include <algorithm>
#include <cmath>

namespace TavroRTC {
namespace avc_enc {

namespace {
constexpr int64_t kDenoiseArea = 57600;  // 320 x 180
constexpr int kLowRateKbps = 69;
}  // namespace

double WindowFrames(int fps) {
  if (fps < 1) fps = 1;
  return std::min(std::sqrt(static_cast<double>(fps)) + 3.0, static_cast<double>(fps));
}

void VbvBucket::Configure(int rc_method, int kbps, int fps) {
  if (fps < 1) fps = 1;
  if (kbps < 1) kbps = 1;
  const double bits = kbps * 1000.0;
  double size = bits;
  double per_frame = bits / fps;
  if (rc_method == 3) {
    per_frame = std::trunc(bits / fps);
    size = std::trunc(WindowFrames(fps) * bits / fps);
  }
  if (!configured_) {
    fill_ = 0.5 * size;
  } else if (kbps != kbps_ && kbps_ > 0) {
    fill_ *= static_cast<double>(kbps) / kbps_;
  }
  fill_ = std::min(fill_, size);
  rc_method_ = rc_method;
  kbps_ = kbps;
  size_ = size;
  per_frame_ = per_frame;
  configured_ = true;
}

void VbvBucket::AddFrame(int64_t bits) {
  fill_ = std::max(0.0, fill_ - static_cast<double>(bits));
  fill_ = std::min(size_, fill_ + per_frame_);
}

void VbvBucket::Credit(int64_t bits) {
  if (rc_method_ != 2 && rc_method_ != 3) return;
  fill_ = std::min(size_, fill_ + static_cast<double>(std::max<int64_t>(0, bits)));
}

double VbvBucket::Ratio() const {
  if ((rc_method_ != 2 && rc_method_ != 3) || size_ <= 0) return 0.5;
  return fill_ / size_;
}

bool DecideSkip(const SkipInput& in, double* share_seconds) {
  double d = 0;
  double limit = 0;
  if (in.rc_method == 2) {
    d = 1.0 / std::max(1, in.fps);
    limit = 0.2 + d;
  } else if (in.rc_method == 3) {
    // Milliseconds counted as unsigned: a clock going back skips nothing.
    const uint32_t elapsed = static_cast<uint32_t>(in.now_ms - in.last_skip_ms);
    d = elapsed / 1000.0;
    limit = 0.2 + in.aux_delay_ms / 1000.0;
  } else {
    return false;
  }
  if (share_seconds != nullptr) *share_seconds = d;
  return limit > in.ratio + d && in.consecutive < in.max_skips;
}

void QuantiserModel::Update(int frame_qp) {
  frame_qp = std::max(0, std::min(51, frame_qp));
  if (smoothed <= 0.1f) {
    smoothed = static_cast<float>(frame_qp);
  } else {
    smoothed = (static_cast<float>(frame_qp) + smoothed) * 0.5f;
  }
  model = ModelFor(smoothed);
}

int QuantiserModel::ModelFor(float smoothed) {
  if (smoothed <= 22.0f) return 1;
  if (smoothed <= 27.0f) return 2;
  if (smoothed <= 32.0f) return 3;
  if (smoothed <= 37.0f) return 4;
  return 0;
}

int QuantiserModel::BitrateDiff() const {
  if (model < 1 || model > 4) return 0;
  return 100 - percent[model - 1];
}

bool DenoiseFrame(bool wrapper_mode, int64_t area, int kbps, int32_t* setting, double* smoothed) {
  const bool on = *setting > 1536;
  if (!wrapper_mode) return *setting == 1537;
  if (on) {
    *smoothed = 0.02 * kbps + 0.98 * *smoothed;
    if (area > kDenoiseArea) {
      *setting = 1536;
      return false;
    }
    if (area < kDenoiseArea) return true;
    if (*smoothed > 180.0) {
      if (kbps <= kLowRateKbps) {
        *smoothed = 70.0;
        return true;
      }
      *setting = 1536;
      return false;
    }
    return true;
  }
  *smoothed = 0.04 * kbps + 0.96 * *smoothed;
  if (area > kDenoiseArea) return false;
  if (area < kDenoiseArea || *smoothed < 140.0) {
    *setting = 1537;
    return true;
  }
  if (kbps <= kLowRateKbps) {
    *setting = 1537;
    *smoothed = 70.0;
    return true;
  }
  return false;
}

}  // namespace avc_enc
}  // namespace TavroRTC
