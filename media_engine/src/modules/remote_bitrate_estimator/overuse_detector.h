// One stream's delay-drift detector: a two-state Kalman filter over the
// inter-frame delay variation against the frame size difference.
#pragma once

#include <cstdint>
#include <list>

#include "modules/remote_bitrate_estimator/include/bwe_defines.h"

namespace TavroRTC {

class OveruseDetector {
 public:
  explicit OveruseDetector(const OveruseDetectorOptions& options);

  void Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp,
              int64_t now_ms);
  BandwidthUsage State() const { return hypothesis_; }
  double NoiseVar() const { return var_noise_; }
  void SetRateControlRegion(RateControlRegion region);
  int64_t time_of_last_received_packet() const { return last_update_ms_; }

  // For tests.
  double offset() const { return offset_; }
  double slope() const { return slope_; }
  double threshold() const { return threshold_; }
  double E(int i, int j) const { return E_[i][j]; }
  uint16_t num_of_deltas() const { return num_of_deltas_; }
  // One filter step as from two complete frames.
  void UpdateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size,
                    uint32_t prev_frame_size);

 private:
  struct FrameSample {
    uint32_t size = 0;
    int64_t complete_time_ms = -1;
    int64_t timestamp = -1;
    int64_t timestamp_ms = -1;
  };

  void TimeDeltas(const FrameSample& current, const FrameSample& prev, int64_t* t_delta,
                  double* ts_delta);
  double CurrentDrift() const { return 1.0; }
  void UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state);
  BandwidthUsage Detect(double ts_delta);
  void ResetCovariance();

  const OveruseDetectorOptions options_;
  FrameSample current_frame_;
  FrameSample prev_frame_;
  uint16_t num_of_deltas_ = 0;
  double slope_;
  double offset_;
  double E_[2][2];
  double process_noise_[2];
  double avg_noise_;
  double var_noise_;
  double threshold_;
  std::list<double> ts_delta_hist_;
  double prev_offset_ = 0;
  double time_over_using_ = -1;
  uint16_t over_use_counter_ = 0;
  BandwidthUsage hypothesis_ = kBwNormal;
  int64_t last_update_ms_ = -1;
};

}  // namespace TavroRTC
