#include "modules/utility/interface/rate_statistics.h"

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

RateStatistics::RateStatistics(int64_t window_size_ms, float scale)
    : buckets_(new Bucket[static_cast<size_t>(window_size_ms)]()),
      oldest_time_(-window_size_ms),
      scale_(scale),
      max_window_size_ms_(window_size_ms),
      current_window_size_ms_(window_size_ms) {}

RateStatistics::~RateStatistics() = default;

void RateStatistics::EraseOld(int64_t now_ms) {
  if (oldest_time_ + max_window_size_ms_ == 0) return;  // no sample yet
  const int64_t new_oldest_time = now_ms - current_window_size_ms_ + 1;
  if (new_oldest_time <= oldest_time_) return;
  while (num_samples_ > 0 && oldest_time_ < new_oldest_time) {
    Bucket& oldest = buckets_[oldest_index_];
    TAVRO_CHECK_GE(accumulated_count_, oldest.sum);
    TAVRO_CHECK_GE(num_samples_, oldest.samples);
    accumulated_count_ -= oldest.sum;
    num_samples_ -= oldest.samples;
    oldest = Bucket{0, 0};
    if (++oldest_index_ >= max_window_size_ms_) oldest_index_ = 0;
    ++oldest_time_;
  }
  oldest_time_ = new_oldest_time;
}

void RateStatistics::Update(uint64_t count, int64_t now_ms) {
  if (now_ms < oldest_time_) return;
  EraseOld(now_ms);
  int64_t now_offset = 0;
  if (oldest_time_ + max_window_size_ms_ == 0) {
    oldest_time_ = now_ms;
  } else {
    now_offset = now_ms - oldest_time_;
  }
  TAVRO_CHECK_LT(now_offset, max_window_size_ms_);
  int64_t index = oldest_index_ + now_offset;
  if (index >= max_window_size_ms_) index -= max_window_size_ms_;
  buckets_[index].sum += count;
  ++buckets_[index].samples;
  accumulated_count_ += count;
  ++num_samples_;
}

uint32_t RateStatistics::Rate(int64_t now_ms) {
  EraseOld(now_ms);
  if (num_samples_ == 0) return 0;
  const int64_t active_window = now_ms - oldest_time_ + 1;
  if (active_window <= 1 || (num_samples_ == 1 && active_window < current_window_size_ms_)) {
    return 0;
  }
  const float scale = scale_ / static_cast<float>(active_window);
  return static_cast<uint32_t>(static_cast<float>(accumulated_count_) * scale + 0.5f);
}

}  // namespace TavroRTC
