// Sliding-window rate meter: counts added per millisecond, the rate over the
// last window scaled (8000 turns bytes per ms into bits per second). Not
// locked: its user serialises the calls.
#pragma once

#include <cstdint>
#include <memory>

namespace TavroRTC {

class RateStatistics {
 public:
  RateStatistics(int64_t window_size_ms, float scale);
  ~RateStatistics();

  void Update(uint64_t count, int64_t now_ms);
  uint32_t Rate(int64_t now_ms);

 private:
  struct Bucket {
    uint64_t sum;
    uint64_t samples;
  };
  void EraseOld(int64_t now_ms);

  std::unique_ptr<Bucket[]> buckets_;
  uint64_t accumulated_count_ = 0;
  uint64_t num_samples_ = 0;
  int64_t oldest_time_;
  uint32_t oldest_index_ = 0;
  const float scale_;
  const int64_t max_window_size_ms_;
  const int64_t current_window_size_ms_;
};

}  // namespace TavroRTC
