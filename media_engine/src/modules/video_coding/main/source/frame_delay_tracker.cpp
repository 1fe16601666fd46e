#include "modules/video_coding/main/source/frame_delay_tracker.h"

namespace TavroRTC {

VCMFrameDelayTracker::VCMFrameDelayTracker(int64_t now_ms) { Reset(now_ms); }

void VCMFrameDelayTracker::Reset(int64_t now_ms) {
  zero_wall_clock_ = now_ms;
  wrap_count_ = 0;
  prev_timestamp_ = 0;
  prev_wall_clock_ = 0;
  d_time_stamp_ = 0;
}

void VCMFrameDelayTracker::CountWraps(uint32_t timestamp) {
  if (timestamp < prev_timestamp_) {
    if (static_cast<int32_t>(timestamp - prev_timestamp_) > 0) ++wrap_count_;
  } else if (static_cast<int32_t>(prev_timestamp_ - timestamp) > 0) {
    --wrap_count_;
  }
}

bool VCMFrameDelayTracker::Measure(uint32_t timestamp, int64_t* delay, int64_t wall_clock_ms) {
  if (prev_wall_clock_ == 0) {
    prev_wall_clock_ = wall_clock_ms;
    prev_timestamp_ = timestamp;
    *delay = 0;
    return true;
  }
  const int32_t prev_wraps = wrap_count_;
  CountWraps(timestamp);
  const int32_t wraps = wrap_count_ - prev_wraps;
  if (wraps < 0 || (wraps == 0 && timestamp < prev_timestamp_)) {
    // Reordered: keep the previous frame as the reference.
    wrap_count_ = prev_wraps;
    *delay = 0;
    return false;
  }
  const int64_t ticks = static_cast<int64_t>(timestamp) + (static_cast<int64_t>(wraps) << 32) -
                        static_cast<int64_t>(prev_timestamp_);
  d_time_stamp_ = static_cast<int64_t>(static_cast<double>(ticks) / 90.0 + 0.5);
  *delay = wall_clock_ms - prev_wall_clock_ - d_time_stamp_;
  prev_timestamp_ = timestamp;
  prev_wall_clock_ = wall_clock_ms;
  return true;
}

uint32_t VCMFrameDelayTracker::TimestampDiffMs() const {
  return d_time_stamp_ < 0 ? 0 : static_cast<uint32_t>(d_time_stamp_);
}

}  // namespace TavroRTC
