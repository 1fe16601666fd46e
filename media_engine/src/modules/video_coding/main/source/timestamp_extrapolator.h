// RTP timestamps to local time: recursive least squares with a forgetting
// factor and a CUSUM change detector; shared by a primary and a dual timing.
#pragma once

#include <cstdint>
#include <memory>

#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavroRTC {

class TimestampExtrapolator {
 public:
  TimestampExtrapolator(int32_t vcm_id, int32_t timing_id, int64_t start_ms);

  void Reset(int64_t now_ms);
  void AddSample(int64_t now_ms, uint32_t timestamp, bool trace = true);
  // -1 before the first sample.
  int64_t ExtrapolateLocalTime(uint32_t timestamp);

 private:
  void CheckForWrapArounds(uint32_t timestamp);
  bool DelayChangeDetection(double error);
  int64_t Unwrapped(uint32_t timestamp) const;

  std::unique_ptr<RWLockWrapper> lock_;
  int32_t vcm_id_;
  int32_t timing_id_;
  int64_t start_ms_;
  double w_[2];
  double p_[2][2];
  int64_t prev_ms_;
  uint32_t first_timestamp_;
  int32_t wrap_arounds_;
  int64_t prev_unwrapped_timestamp_;
  int64_t prev_wrap_timestamp_;
  bool first_after_reset_;
  uint32_t packet_count_;
  const double lambda_ = 1.0;
  const uint32_t start_up_filter_delay_in_packets_ = 2;
  double acc_pos_;
  double acc_neg_;
  const double alarm_threshold_ = 60000;
  const double acc_drift_ = 6600;
  const double acc_max_error_ = 7000;
  const double p11_ = 1e10;
};

}  // namespace TavroRTC
