#include "delay_peak_detector.h"

#include <algorithm>

namespace TavroRTC {

void DelayPeakDetector::Reset() {
  peak_period_counter_ms_ = -1;
  peak_found_ = false;
  peak_history_.clear();
  max_peak_height_ = -1;
  max_peak_period_ = -1;
}

void DelayPeakDetector::SetPacketAudioLength(int length_ms) {
  if (length_ms > 0) peak_detection_threshold_ = 78 / length_ms;
}

int DelayPeakDetector::MaxPeakHeight() const { return max_peak_height_; }

int DelayPeakDetector::MaxPeakPeriod() const { return max_peak_period_; }

bool DelayPeakDetector::Update(int inter_arrival_time, int target_level) {
  if (inter_arrival_time > target_level + peak_detection_threshold_ ||
      inter_arrival_time > 2 * target_level) {
    if (peak_period_counter_ms_ == -1) {
      peak_period_counter_ms_ = 0;
    } else if (peak_period_counter_ms_ <= kMaxPeakPeriodMs) {
      peak_history_.push_back({peak_period_counter_ms_, inter_arrival_time});
      while (peak_history_.size() > kMaxNumPeaks) peak_history_.pop_front();
      max_peak_height_ = -1;
      max_peak_period_ = -1;
      for (const Peak& p : peak_history_) {
        max_peak_height_ = std::max(max_peak_height_, p.peak_height_packets);
        max_peak_period_ = std::max(max_peak_period_, p.period_ms);
      }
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
