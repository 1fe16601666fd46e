#include "delay_peak_detector.h"

#include <algorithm>

namespace TavroRTC {

void DelayPeakDetector::Reset() {
  peak_period_counter_ms_ = -1;
  peak_found_ = false;
  peak_history_.clear();
}

void DelayPeakDetector::SetPacketAudioLength(int length_ms) {
  if (length_ms > 0) peak_detection_threshold_ = 78 / length_ms;
}

int DelayPeakDetector::MaxPeakHeight() const {
  int max_height = -1;
  for (const Peak& p : peak_history_) max_height = std::max(max_height, p.peak_height_packets);
  return max_height;
}

int DelayPeakDetector::MaxPeakPeriod() const {
  int max_period = -1;
  for (const Peak& p : peak_history_) max_period = std::max(max_period, p.period_ms);
  return max_period;
}

bool DelayPeakDetector::Update(int inter_arrival_time, int target_level) {
  if (inter_arrival_time > target_level + peak_detection_threshold_ ||
      inter_arrival_time > 2 * target_level) {
    if (peak_period_counter_ms_ == -1) {
      peak_period_counter_ms_ = 0;
    } else if (peak_period_counter_ms_ <= kMaxPeakPeriodMs) {
      peak_history_.push_back({peak_period_counter_ms_, inter_arrival_time});
      while (peak_history_.size() > kMaxNumPeaks) peak_history_.pop_front();
      peak_period_counter_ms_ = 0;
    } else if (peak_period_counter_ms_ <= 2 * kMaxPeakPeriodMs) {
      peak_period_counter_ms_ = 0;
    } else {
      Reset();
    }
  }
  return CheckPeakConditions();
}

void DelayPeakDetector::IncrementCounter(int inc_ms) {
  if (peak_period_counter_ms_ >= 0) peak_period_counter_ms_ += inc_ms;
}

bool DelayPeakDetector::CheckPeakConditions() {
  peak_found_ = peak_history_.size() >= 2 && peak_period_counter_ms_ <= 2 * MaxPeakPeriod();
  return peak_found_;
}

}  // namespace TavroRTC
