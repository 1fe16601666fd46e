// Jitter estimate: frame delay modelled as a line over the frame-size change
// (a two-state Kalman filter) plus noise; the worst case of the line and the
// noise give how long to hold frames.
#pragma once

#include <cstdint>

#include "modules/video_coding/main/source/rtt_filter.h"

namespace TavroRTC {

class VCMJitterEstimator {
 public:
  VCMJitterEstimator(int32_t vcm_id = 0, int32_t receiver_id = 0);
  VCMJitterEstimator& operator=(const VCMJitterEstimator& other) = default;

  void Reset();
  void UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes,
                      bool incomplete_frame = false);
  uint32_t JitterEstimateMs(double rtt_multiplier);
  double ModelEstimateMs();
  void FrameNacked();
  void ResetNackCount() { nack_count_ = 0; }
  void UpdateRtt(uint32_t rtt_ms) { rtt_filter_.Update(rtt_ms); }
  void UpdateMaxFrameSize(uint32_t frame_size_bytes);

  double slope() const { return theta_[0]; }
  double offset() const { return theta_[1]; }
  double average_frame_size() const { return avg_frame_size_; }
  double frame_size_variance() const { return var_frame_size_; }
  double noise_variance() const { return var_noise_; }
  double max_frame_size() const { return max_frame_size_; }

 private:
  void KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_bytes);
  void EstimateRandomJitter(double d, bool incomplete_frame);
  double NoiseThreshold() const;
  double DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_bytes) const;

  int32_t vcm_id_;
  int32_t receiver_id_;
  double phi_;
  double psi_;
  uint32_t alpha_count_max_;
  double theta_low_;
  uint32_t nack_limit_;
  int32_t num_std_dev_delay_outlier_;
  int32_t num_std_dev_frame_size_outlier_;
  double noise_std_devs_;
  double noise_std_dev_offset_;
  double theta_[2];
  double var_noise_;
  double theta_cov_[2][2];
  double q_cov_[2][2];
  double avg_frame_size_;
  double var_frame_size_;
  double max_frame_size_;
  uint32_t frame_size_sum_;
  uint32_t frame_size_count_;
  int64_t last_update_time_;
  double prev_estimate_;
  uint32_t prev_frame_size_;
  double avg_noise_;
  uint32_t alpha_count_;
  double filter_jitter_estimate_;
  uint32_t startup_count_;
  uint32_t nack_count_;
  RttFilter rtt_filter_;
};

}  // namespace TavroRTC
