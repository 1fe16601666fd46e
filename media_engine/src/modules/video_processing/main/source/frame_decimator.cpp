#include "modules/video_processing/main/source/frame_decimator.h"

#include <algorithm>

#include "system_wrappers/interface/tick_util.h"

namespace TavroRTC {

FrameDecimator::FrameDecimator() { Reset(); }

void FrameDecimator::Reset() {
  overshoot_carry_ = 0;
  drops_in_row_ = 0;
  keeps_in_row_ = 0;
  target_rate_ = 30;
  input_rate_ = 0;
  max_rate_ = 60;
  std::fill(arrival_times_, arrival_times_ + kHistorySize, 0);
  enabled_ = true;
}

int32_t FrameDecimator::SetMaxRate(uint32_t rate) {
  if (rate == 0) return -3;
  max_rate_ = rate;
  if (target_rate_ > max_rate_) target_rate_ = max_rate_;
  return 0;
}

int32_t FrameDecimator::SetTargetRate(uint32_t rate) {
  if (rate == 0) return -3;
  target_rate_ = std::min(rate, max_rate_);
  return 0;
}

void FrameDecimator::RecordArrival() {
  const int64_t now = TickTime::MillisecondTimestamp();
  if (arrival_times_[0] != 0) std::copy_backward(arrival_times_, arrival_times_ + kHistorySize - 1, arrival_times_ + kHistorySize);
  arrival_times_[0] = now;
  MeasureRate(now);
}

void FrameDecimator::MeasureRate(int64_t now) {
  int n = 0;
  for (int i = 1; i < kHistorySize - 1; ++i) {
    if (arrival_times_[i] <= 0 || now - arrival_times_[i] > kWindowMs) break;
    n = i;
  }
  if (n == 0) {
    input_rate_ = 0;
    return;
  }
  const int64_t diff = now - arrival_times_[n];
  input_rate_ = diff >= 1 ? n * 1000.0f / static_cast<float>(diff) : 1.0f;
}

bool FrameDecimator::ShouldDrop() {
  if (!enabled_ || input_rate_ <= 0) return false;
  const uint32_t r = static_cast<uint32_t>(input_rate_ + 0.5f);
  if (target_rate_ == 0) return true;
  if (r <= target_rate_) return false;
  int32_t overshoot = overshoot_carry_ + static_cast<int32_t>(r - target_rate_);
  if (overshoot < 0) {
    overshoot = 0;
    overshoot_carry_ = 0;
  }
  if (overshoot > 0 && 2 * static_cast<uint32_t>(overshoot) < r) {
    if (drops_in_row_ != 0) {
      drops_in_row_ = 0;
      return true;
    }
    if (keeps_in_row_ >= r / static_cast<uint32_t>(overshoot)) {
      overshoot_carry_ = -static_cast<int32_t>(r % static_cast<uint32_t>(overshoot)) / 3;
      keeps_in_row_ = 1;
      return true;
    }
    ++keeps_in_row_;
    return false;
  }
  keeps_in_row_ = 0;
  if (drops_in_row_ < static_cast<uint32_t>(overshoot) / target_rate_) {
    ++drops_in_row_;
    return true;
  }
  overshoot_carry_ = static_cast<int32_t>(static_cast<uint32_t>(overshoot) % target_rate_);
  drops_in_row_ = 0;
  return false;
}

uint32_t FrameDecimator::DecimatedRate() {
  MeasureRate(TickTime::MillisecondTimestamp());
  const uint32_t r = static_cast<uint32_t>(input_rate_ + 0.5f);
  return enabled_ ? std::min(target_rate_, r) : r;
}

uint32_t FrameDecimator::InputRate() {
  MeasureRate(TickTime::MillisecondTimestamp());
  return static_cast<uint32_t>(input_rate_ + 0.5f);
}

}  // namespace TavroRTC
