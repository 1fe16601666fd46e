// Smoothed round-trip time that follows jumps and drifts; its maximum is
// added to the jitter estimate when retransmissions are in use.
#pragma once

#include <cstdint>

namespace TavroRTC {

class RttFilter {
 public:
  RttFilter(int32_t vcm_id = 0, int32_t receiver_id = 0);

  void Reset();
  void Update(uint32_t rtt_ms);
  uint32_t MaxRttMs() const;
  double AverageRttMs() const { return avg_rtt_; }

 private:
  bool JumpDetection(uint32_t rtt_ms);
  bool DriftDetection(uint32_t rtt_ms);
  void ShortRttFilter(const uint32_t* buffer, uint32_t length);

  static constexpr int kDetectThreshold = 5;

  int32_t vcm_id_;
  int32_t receiver_id_;
  bool got_non_zero_update_;
  double avg_rtt_;
  double var_rtt_;
  uint32_t max_rtt_;
  uint32_t filt_fact_count_;
  uint32_t filt_fact_max_;
  double jump_std_devs_;
  double drift_std_devs_;
  int32_t jump_count_;
  int32_t drift_count_;
  int32_t detect_threshold_;
  uint32_t jump_buf_[kDetectThreshold];
  uint32_t drift_buf_[kDetectThreshold];
};

}  // namespace TavroRTC
