// Frame delay: how much later than its timestamp spacing a frame arrived.
#pragma once

#include <cstdint>

namespace TavroRTC {

class VCMFrameDelayTracker {
 public:
  explicit VCMFrameDelayTracker(int64_t now_ms = 0);

  void Reset(int64_t now_ms);
  // False (and delay 0) for a reordered frame.
  bool Measure(uint32_t timestamp, int64_t* delay, int64_t wall_clock_ms);
  uint32_t TimestampDiffMs() const;

 private:
  void CountWraps(uint32_t timestamp);

  int64_t zero_wall_clock_;
  int32_t wrap_count_;
  uint32_t prev_timestamp_;
  int64_t prev_wall_clock_;
  int64_t d_time_stamp_;
};

}  // namespace TavroRTC
