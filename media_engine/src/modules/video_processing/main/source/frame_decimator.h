// Thins the frame rate to a target by a steady drop pattern, from the
// arrival times of the last 90 pictures within 2000 ms.
#pragma once

#include <cstdint>

namespace TavroRTC {

class FrameDecimator {
 public:
  static constexpr int kHistorySize = 90;
  static constexpr int64_t kWindowMs = 2000;

  FrameDecimator();
  void Reset();
  void EnableDecimation(bool enable) { enabled_ = enable; }
  int32_t SetMaxRate(uint32_t rate);
  int32_t SetTargetRate(uint32_t rate);
  void RecordArrival();
  bool ShouldDrop();
  uint32_t DecimatedRate();
  uint32_t InputRate();
  uint32_t TargetRate() const { return target_rate_; }

 private:
  void MeasureRate(int64_t now);

  int32_t overshoot_carry_ = 0;
  uint32_t drops_in_row_ = 0;
  uint32_t keeps_in_row_ = 0;
  uint32_t target_rate_ = 30;
  float input_rate_ = 0;
  uint32_t max_rate_ = 30;
  int64_t arrival_times_[kHistorySize];
  bool enabled_ = true;
};

}  // namespace TavroRTC
