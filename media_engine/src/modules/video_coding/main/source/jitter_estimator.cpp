#include "modules/video_coding/main/source/jitter_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {
constexpr uint32_t kStartupDelaySamples = 30;
constexpr uint32_t kFsAccuStartupSamples = 5;
constexpr double kMaxEstimateMs = 10000.0;
int32_t TraceId(int32_t vcm_id, int32_t receiver_id) { return Trace::InstanceId(vcm_id, receiver_id); }
}  // namespace

VCMJitterEstimator::VCMJitterEstimator(int32_t vcm_id, int32_t receiver_id)
    : vcm_id_(vcm_id),
      receiver_id_(receiver_id),
      phi_(0.97),
      psi_(0.9999),
      alpha_count_max_(400),
      theta_low_(0.000001),
      nack_limit_(3),
      num_std_dev_delay_outlier_(15),
      num_std_dev_frame_size_outlier_(3),
      noise_std_devs_(2.33),
      noise_std_dev_offset_(30.0),
      rtt_filter_(vcm_id, receiver_id) {
  Reset();
}

void VCMJitterEstimator::Reset() {
  theta_[0] = 1 / (512e3 / 8);
  theta_[1] = 0;
  var_noise_ = 4.0;
  theta_cov_[0][0] = 1e-4;
  theta_cov_[1][1] = 1e2;
  theta_cov_[0][1] = theta_cov_[1][0] = 0;
  q_cov_[0][0] = 2.5e-10;
  q_cov_[1][1] = 1e-10;
  q_cov_[0][1] = q_cov_[1][0] = 0;
  avg_frame_size_ = 500;
  max_frame_size_ = 500;
  var_frame_size_ = 100;
  frame_size_sum_ = 0;
  frame_size_count_ = 0;
  last_update_time_ = -1;
  prev_estimate_ = -1.0;
  prev_frame_size_ = 0;
  avg_noise_ = 0.0;
  alpha_count_ = 1;
  filter_jitter_estimate_ = 0.0;
  startup_count_ = 0;
  nack_count_ = 0;
  rtt_filter_.Reset();
}



void VCMJitterEstimator::UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes,
                                        bool incomplete_frame) {
  const int32_t id = TraceId(vcm_id_, receiver_id_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id,
             "Jitter estimate updated with: frameSize=%d frameDelayMS=%d",
             static_cast<int>(frame_size_bytes), static_cast<int>(frame_delay_ms));
  if (frame_size_bytes == 0) return;
  const int32_t delta_fs =
      static_cast<int32_t>(frame_size_bytes) - static_cast<int32_t>(prev_frame_size_);
  if (frame_size_count_ < kFsAccuStartupSamples) {
    frame_size_sum_ += frame_size_bytes;
    ++frame_size_count_;
  } else if (frame_size_count_ == kFsAccuStartupSamples) {
    avg_frame_size_ = static_cast<double>(frame_size_sum_) / kFsAccuStartupSamples;
    ++frame_size_count_;
  }
  if (!incomplete_frame || frame_size_bytes > avg_frame_size_) {
    const double avg = phi_ * avg_frame_size_ + (1 - phi_) * frame_size_bytes;
    // A key frame far above the average must not lift it.
    if (frame_size_bytes < avg_frame_size_ + 2 * std::sqrt(var_frame_size_)) {
      avg_frame_size_ = avg;
    }
    var_frame_size_ = std::max(phi_ * var_frame_size_ + (1 - phi_) * (frame_size_bytes - avg) *
                                                             (frame_size_bytes - avg),
                               1.0);
  }
  max_frame_size_ = std::max(psi_ * max_frame_size_, static_cast<double>(frame_size_bytes));
  if (prev_frame_size_ == 0) {
    prev_frame_size_ = frame_size_bytes;
    return;
  }
  prev_frame_size_ = frame_size_bytes;

  const double deviation = DeviationFromExpectedDelay(frame_delay_ms, delta_fs);
  if (std::abs(static_cast<int64_t>(deviation)) <
          num_std_dev_delay_outlier_ * std::sqrt(var_noise_) ||
      frame_size_bytes > avg_frame_size_ + num_std_dev_frame_size_outlier_ *
                                               std::sqrt(var_frame_size_)) {
    EstimateRandomJitter(deviation, incomplete_frame);
    if ((!incomplete_frame || deviation >= 0.0) && delta_fs > -0.25 * max_frame_size_) {
      KalmanEstimateChannel(frame_delay_ms, delta_fs);
    }
  } else {
    const double limit = num_std_dev_delay_outlier_ * std::sqrt(var_noise_);
    EstimateRandomJitter(deviation >= 0 ? limit : -limit, incomplete_frame);
  }
  if (startup_count_ >= kStartupDelaySamples) {
    filter_jitter_estimate_ = ModelEstimateMs();
  } else {
    ++startup_count_;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Framesize statistics: max=%f average=%f",
             max_frame_size_, avg_frame_size_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "The estimated slope is: theta=(%f, %f)",
             theta_[0], theta_[1]);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Random jitter: mean=%f variance=%f", avg_noise_,
             var_noise_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Current jitter estimate: %f",
             filter_jitter_estimate_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Current max RTT: %u", rtt_filter_.MaxRttMs());
}

void VCMJitterEstimator::FrameNacked() {
  if (nack_count_ < nack_limit_) ++nack_count_;
}

void VCMJitterEstimator::UpdateMaxFrameSize(uint32_t frame_size_bytes) {
  if (frame_size_bytes > max_frame_size_) max_frame_size_ = frame_size_bytes;
}

void VCMJitterEstimator::KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_fs_bytes) {
  theta_cov_[0][0] += q_cov_[0][0];
  theta_cov_[0][1] += q_cov_[0][1];
  theta_cov_[1][0] += q_cov_[1][0];
  theta_cov_[1][1] += q_cov_[1][1];
  if (max_frame_size_ < 1.0) return;
  const double delta = static_cast<double>(delta_fs_bytes);
  const double mh[2] = {theta_cov_[0][0] * delta + theta_cov_[0][1],
                        theta_cov_[1][0] * delta + theta_cov_[1][1]};
  double sigma = (300.0 * std::exp(-std::fabs(delta) / max_frame_size_) + 1) * std::sqrt(var_noise_);
  if (sigma < 1.0) sigma = 1.0;
  const double denom = delta * mh[0] + mh[1] + sigma;
  if (denom > -1e-9 && denom < 1e-9) return;
  const double kalman_gain[2] = {mh[0] / denom, mh[1] / denom};
  const double residual = frame_delay_ms - (delta * theta_[0] + theta_[1]);
  theta_[0] += kalman_gain[0] * residual;
  theta_[1] += kalman_gain[1] * residual;
  if (theta_[0] < theta_low_) theta_[0] = theta_low_;
  const double t00 = theta_cov_[0][0];
  const double t01 = theta_cov_[0][1];
  theta_cov_[0][0] = (1 - kalman_gain[0] * delta) * t00 - kalman_gain[0] * theta_cov_[1][0];
  theta_cov_[0][1] = (1 - kalman_gain[0] * delta) * t01 - kalman_gain[0] * theta_cov_[1][1];
  theta_cov_[1][0] = theta_cov_[1][0] * (1 - kalman_gain[1]) - kalman_gain[1] * delta * t00;
  theta_cov_[1][1] = theta_cov_[1][1] * (1 - kalman_gain[1]) - kalman_gain[1] * delta * t01;
  TAVRO_CHECK(theta_cov_[0][0] + theta_cov_[1][1] >= 0 &&
              theta_cov_[0][0] * theta_cov_[1][1] - theta_cov_[0][1] * theta_cov_[1][0] >= 0 &&
              theta_cov_[0][0] >= 0);
}

double VCMJitterEstimator::DeviationFromExpectedDelay(int64_t frame_delay_ms,
                                                      int32_t delta_fs_bytes) const {
  return frame_delay_ms - (theta_[0] * delta_fs_bytes + theta_[1]);
}

void VCMJitterEstimator::EstimateRandomJitter(double d, bool incomplete_frame) {
  TAVRO_CHECK(alpha_count_ > 0);
  const double alpha = static_cast<double>(alpha_count_ - 1) / alpha_count_;
  ++alpha_count_;
  if (alpha_count_ > alpha_count_max_) alpha_count_ = alpha_count_max_;
  const double avg_noise = alpha * avg_noise_ + (1 - alpha) * d;
  const double var_noise = alpha * var_noise_ + (1 - alpha) * (d - avg_noise_) * (d - avg_noise_);
  if (!incomplete_frame || var_noise > var_noise_) {
    avg_noise_ = avg_noise;
    var_noise_ = var_noise;
  }
  if (var_noise_ < 1.0) var_noise_ = 1.0;
}

double VCMJitterEstimator::NoiseThreshold() const {
  const double threshold = noise_std_devs_ * std::sqrt(var_noise_) - noise_std_dev_offset_;
  return threshold < 1.0 ? 1.0 : threshold;
}

double VCMJitterEstimator::ModelEstimateMs() {
  double estimate = theta_[0] * (max_frame_size_ - avg_frame_size_) + NoiseThreshold();
  if (estimate < 1.0) estimate = prev_estimate_ <= 0.01 ? 1.0 : prev_estimate_;
  if (estimate > kMaxEstimateMs) estimate = kMaxEstimateMs;
  prev_estimate_ = estimate;
  return estimate;
}

uint32_t VCMJitterEstimator::JitterEstimateMs(double rtt_multiplier) {
  double ms = ModelEstimateMs() + 10;
  if (filter_jitter_estimate_ > ms) ms = filter_jitter_estimate_;
  if (nack_count_ >= nack_limit_) ms += rtt_filter_.MaxRttMs() * rtt_multiplier;
  return static_cast<uint32_t>(ms + 0.5);
}

}  // namespace TavroRTC
