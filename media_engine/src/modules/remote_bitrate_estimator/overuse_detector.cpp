#include "modules/remote_bitrate_estimator/overuse_detector.h"

#include <algorithm>
#include <cmath>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr uint16_t kMaxNumDeltas = 1000;
constexpr size_t kMinFramePeriodHistory = 60;
constexpr double kFramePeriodMs = 1000.0 / 30.0;
}  // namespace

OveruseDetector::OveruseDetector(const OveruseDetectorOptions& options)
    : options_(options),
      slope_(options.initial_slope),
      offset_(options.initial_offset),
      process_noise_{options.initial_process_noise[0], options.initial_process_noise[1]},
      avg_noise_(options.initial_avg_noise),
      var_noise_(options.initial_var_noise),
      threshold_(options.initial_threshold) {
  ResetCovariance();
}

void OveruseDetector::ResetCovariance() {
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) E_[i][j] = options_.initial_e[i][j];
  }
}

void OveruseDetector::Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp,
                             int64_t now_ms) {
  last_update_ms_ = now_ms;
  bool new_timestamp = static_cast<int64_t>(rtp_timestamp) != current_frame_.timestamp;
  if (timestamp_ms >= 0) {
    if (prev_frame_.timestamp_ms == -1 && current_frame_.timestamp_ms == -1) {
      // Sender times replace RTP times from here on.
      prev_frame_ = FrameSample();
      current_frame_ = FrameSample();
    }
    new_timestamp = timestamp_ms != current_frame_.timestamp_ms;
  }
  if (current_frame_.timestamp == -1) {
    current_frame_.timestamp = rtp_timestamp;
    current_frame_.timestamp_ms = timestamp_ms;
  } else {
    if (timestamp_ms == -1) {
      if (static_cast<int32_t>(rtp_timestamp - static_cast<uint32_t>(current_frame_.timestamp)) < 0) {
        return;
      }
    } else if (current_frame_.timestamp_ms > 0 && current_frame_.timestamp_ms >= timestamp_ms) {
      return;
    }
    if (new_timestamp) {
      if (prev_frame_.complete_time_ms >= 0) {
        int64_t t_delta = 0;
        double ts_delta = 0;
        TimeDeltas(current_frame_, prev_frame_, &t_delta, &ts_delta);
        UpdateKalman(t_delta, ts_delta, current_frame_.size, prev_frame_.size);
      }
      prev_frame_ = current_frame_;
      current_frame_.timestamp = rtp_timestamp;
      current_frame_.timestamp_ms = timestamp_ms;
      current_frame_.size = 0;
    }
  }
  current_frame_.complete_time_ms = now_ms;
  current_frame_.size += packet_size;
}

void OveruseDetector::SetRateControlRegion(RateControlRegion region) {
  switch (region) {
    case kRegionMaxUnknown:
      threshold_ = options_.initial_threshold;
      break;
    case kRegionAboveMax:
    case kRegionNearMax:
      threshold_ = options_.initial_threshold / 2;
      break;
  }
}

void OveruseDetector::TimeDeltas(const FrameSample& current, const FrameSample& prev,
                                 int64_t* t_delta, double* ts_delta) {
  TAVRO_CHECK(t_delta != nullptr);
  TAVRO_CHECK(ts_delta != nullptr);
  num_of_deltas_ = std::min<uint16_t>(num_of_deltas_ + 1, kMaxNumDeltas);
  if (current.timestamp_ms == -1) {
    const uint32_t diff =
        static_cast<uint32_t>(current.timestamp) - static_cast<uint32_t>(prev.timestamp);
    *ts_delta = diff / 90.0;
  } else {
    *ts_delta = static_cast<double>(current.timestamp_ms - prev.timestamp_ms);
  }
  *t_delta = current.complete_time_ms - prev.complete_time_ms;
  TAVRO_CHECK(*ts_delta > 0);
}

void OveruseDetector::UpdateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size,
                                   uint32_t prev_frame_size) {
  if (ts_delta_hist_.size() >= kMinFramePeriodHistory) ts_delta_hist_.pop_front();
  double min_frame_period = ts_delta;
  for (double d : ts_delta_hist_) min_frame_period = std::min(d, min_frame_period);
  ts_delta_hist_.push_back(ts_delta);

  const double drift = CurrentDrift();
  const double scale = min_frame_period / kFramePeriodMs;
  E_[0][0] += process_noise_[0] * scale;
  E_[1][1] += process_noise_[1] * scale;
  if ((hypothesis_ == kBwOverUsing && offset_ < prev_offset_) ||
      (hypothesis_ == kBwUnderUsing && offset_ > prev_offset_)) {
    E_[1][1] += 10 * process_noise_[1] * scale;
  }

  const double h[2] = {static_cast<double>(frame_size) - static_cast<double>(prev_frame_size), 1.0};
  const double Eh[2] = {E_[0][0] * h[0] + E_[0][1] * h[1], E_[1][0] * h[0] + E_[1][1] * h[1]};
  const double residual = static_cast<double>(t_delta) - ts_delta * drift - slope_ * h[0] - offset_;
  const bool stable_state =
      static_cast<float>(std::fabs(offset_) * std::min<int>(num_of_deltas_, 60)) < threshold_;
  if (static_cast<float>(std::fabs(residual)) < 3 * std::sqrt(var_noise_)) {
    UpdateNoiseEstimate(residual, min_frame_period, stable_state);
  } else {
    UpdateNoiseEstimate(3 * std::sqrt(var_noise_), min_frame_period, stable_state);
  }
  const double denom = var_noise_ + h[0] * Eh[0] + h[1] * Eh[1];
  const double K[2] = {Eh[0] / denom, Eh[1] / denom};
  const double IKh[2][2] = {{1.0 - K[0] * h[0], -K[0] * h[1]}, {-K[1] * h[0], 1.0 - K[1] * h[1]}};
  const double e00 = E_[0][0], e01 = E_[0][1], e10 = E_[1][0], e11 = E_[1][1];
  E_[0][0] = e00 * IKh[0][0] + e10 * IKh[0][1];
  E_[0][1] = e01 * IKh[0][0] + e11 * IKh[0][1];
  E_[1][0] = e00 * IKh[1][0] + e10 * IKh[1][1];
  E_[1][1] = e01 * IKh[1][0] + e11 * IKh[1][1];
  const bool positive_semi_definite = E_[0][0] + E_[1][1] >= 0 &&
                                      E_[0][0] * E_[1][1] - E_[0][1] * E_[1][0] >= 0 &&
                                      E_[0][0] >= 0;
  if (!positive_semi_definite) {
    // Rounding can break the covariance; the filter starts over from it
    // instead of stopping the process.
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
               "Over-use detector covariance no longer positive semi-definite, reset");
    ResetCovariance();
  }
  prev_offset_ = offset_;
  offset_ = offset_ + K[1] * residual;
  slope_ = slope_ + K[0] * residual;
  Detect(ts_delta);
}

void OveruseDetector::UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state) {
  if (!stable_state) return;
  const double alpha = num_of_deltas_ > 300 ? 0.998 : 0.99;
  const double beta = std::pow(alpha, ts_delta * 30.0 / 1000.0);
  avg_noise_ = beta * avg_noise_ + (1 - beta) * residual;
  var_noise_ = beta * var_noise_ + (1 - beta) * (avg_noise_ - residual) * (avg_noise_ - residual);
  if (var_noise_ < 1e-7) var_noise_ = 1e-7;
}

BandwidthUsage OveruseDetector::Detect(double ts_delta) {
  if (num_of_deltas_ < 2) return kBwNormal;
  const double T = std::min<int>(num_of_deltas_, 60) * offset_;
  if (static_cast<float>(std::fabs(T)) > threshold_) {
    if (offset_ > 0) {
      if (time_over_using_ == -1) {
        // Half the period before the first over-threshold sample.
        time_over_using_ = ts_delta / 2;
      } else {
        time_over_using_ += ts_delta;
      }
      ++over_use_counter_;
      if (time_over_using_ > 100 && over_use_counter_ > 1 && offset_ >= prev_offset_) {
        time_over_using_ = 0;
        over_use_counter_ = 0;
        hypothesis_ = kBwOverUsing;
      }
    } else {
      time_over_using_ = -1;
      over_use_counter_ = 0;
      hypothesis_ = kBwUnderUsing;
    }
  } else {
    time_over_using_ = -1;
    over_use_counter_ = 0;
    hypothesis_ = kBwNormal;
  }
  return hypothesis_;
}

}  // namespace TavroRTC
