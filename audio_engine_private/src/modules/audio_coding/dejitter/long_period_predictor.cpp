#include "long_period_predictor.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "system_wrappers/interface/clock.h"

namespace TavroRTC {

namespace {
constexpr int64_t kGroupGapMs = 1500;
constexpr int kMinPeriodMs = 12001;
constexpr int kMaxPeriodMs = 34999;
}  // namespace

LongPeriodPredictor::LongPeriodPredictor(Clock* clock)
    : clock_(clock ? clock : Clock::SystemClockInstance()) {}

int LongPeriodPredictor::SetPacketAudioLength(int length_ms) {
  if (length_ms <= 0) return -1;
  packet_len_ms_ = length_ms;
  return 0;
}

void LongPeriodPredictor::CloseGroup() {
  peak_group_list_.push_front({(group_last_ms_ + group_first_ms_) / 2, group_height_ms_});
}

int LongPeriodPredictor::Update(int iat_packets, int target_level) {
  if (packet_len_ms_ < 1) return 0;
  const int64_t now = clock_->TimeInMilliseconds();
  const bool spike = static_cast<float>(iat_packets) >= 2.0f * static_cast<float>(target_level) &&
                     (iat_packets - target_level) * packet_len_ms_ >= 100;
  const int height = iat_packets * packet_len_ms_;
  if (spike) {
    if (group_last_ms_ < 0) {
      group_first_ms_ = group_last_ms_ = now;
      group_height_ms_ = height;
    } else if (now - group_last_ms_ < kGroupGapMs) {
      group_last_ms_ = now;
      group_height_ms_ = std::max(group_height_ms_, height);
    } else {
      CloseGroup();
      group_first_ms_ = group_last_ms_ = now;
      group_height_ms_ = height;
      UpdatePeriodList();
    }
  } else if (group_last_ms_ >= 0 && now - group_last_ms_ >= kGroupGapMs) {
    CloseGroup();
    group_last_ms_ = -1;
    UpdatePeriodList();
  }
  return 0;
}

void LongPeriodPredictor::UpdatePeriodList() {
  if (peak_group_list_.size() < 2) return;
  if (peak_group_list_.size() > 3) peak_group_list_.pop_back();

  std::vector<int> updated;
  const PeakGroup newest = peak_group_list_.front();
  for (auto g = std::next(peak_group_list_.begin()); g != peak_group_list_.end(); ++g) {
    const int diff = static_cast<int32_t>(newest.time_ms - g->time_ms);
    if (diff < kMinPeriodMs || diff > kMaxPeriodMs) continue;
    if (period_list_.empty()) {
      period_list_.push_back({diff, (newest.height_ms + g->height_ms) / 2, 1, newest.time_ms});
      continue;
    }
    auto best = period_list_.end();
    int best_distance = 10000;
    for (auto p = period_list_.begin(); p != period_list_.end(); ++p) {
      const int distance = std::abs(p->period_ms - diff);
      if (distance < best_distance) {
        best_distance = distance;
        best = p;
      }
    }
    if (best != period_list_.end() &&
        static_cast<float>(best_distance) / static_cast<float>(best->period_ms) < 0.15f) {
      best->period_ms = static_cast<int>(0.7 * best->period_ms + 0.3 * diff);
      best->height_ms = static_cast<int>(0.7 * best->height_ms + 0.3 * newest.height_ms);
      best->count += 1;
      best->last_ms = newest.time_ms;
      updated.push_back(best->period_ms);
    } else {
      period_list_.push_back({diff, newest.height_ms, 1, newest.time_ms});
    }
  }

  const int64_t now = clock_->TimeInMilliseconds();
  for (auto p = period_list_.begin(); p != period_list_.end();) {
    const int32_t age = static_cast<int32_t>(now - p->last_ms);
    if (age > 99999 || age >= 3 * p->period_ms) {
      p = period_list_.erase(p);
    } else {
      ++p;
    }
  }

  if (updated.empty() || period_list_.empty()) return;
  auto best = period_list_.begin();
  for (auto p = period_list_.begin(); p != period_list_.end(); ++p) {
    if (p->count > best->count || (p->count == best->count && p->last_ms > best->last_ms)) {
      best = p;
    }
  }
  if (best->count < 2) return;
  for (int period_ms : updated) {
    if (std::abs(period_ms - best->period_ms) <= 2500) {
      prediction_list_.push_back(
          {best->last_ms + best->period_ms - 4000, std::min(best->height_ms, 700) * 5 / 4});
      return;
    }
  }
}

int LongPeriodPredictor::Predict() {
  if (prediction_list_.empty() || packet_len_ms_ < 1) return 0;
  const int64_t now = clock_->TimeInMilliseconds();
  int max_height = 0;
  for (auto p = prediction_list_.begin(); p != prediction_list_.end();) {
    if (now < p->time_ms) {
      ++p;
    } else if (p->time_ms + 4999 < now) {
      p = prediction_list_.erase(p);
    } else {
      max_height = std::max(max_height, p->height_ms);
      ++p;
    }
  }
  if (prediction_list_.size() > 10) prediction_list_.pop_front();
  return max_height / packet_len_ms_;
}

}  // namespace TavroRTC
