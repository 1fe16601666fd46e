#include "modules/video_coding/main/source/timestamp_extrapolator.h"

#include <algorithm>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

TimestampExtrapolator::TimestampExtrapolator(int32_t vcm_id, int32_t timing_id, int64_t start_ms)
    : lock_(RWLockWrapper::CreateRWLock()), vcm_id_(vcm_id), timing_id_(timing_id) {
  Reset(start_ms);
}

void TimestampExtrapolator::Reset(int64_t now_ms) {
  WriteLockScoped wl(*lock_);
  start_ms_ = now_ms;
  prev_ms_ = now_ms;
  first_timestamp_ = 0;
  w_[0] = 90.0;
  w_[1] = 0;
  p_[0][0] = 1;
  p_[1][1] = p11_;
  p_[0][1] = p_[1][0] = 0;
  first_after_reset_ = true;
  prev_unwrapped_timestamp_ = -1;
  prev_wrap_timestamp_ = -1;
  wrap_arounds_ = 0;
  packet_count_ = 0;
  acc_pos_ = 0;
  acc_neg_ = 0;
}

int64_t TimestampExtrapolator::Unwrapped(uint32_t timestamp) const {
  return static_cast<int64_t>(timestamp) + static_cast<int64_t>(wrap_arounds_) * 0xFFFFFFFFLL;
}

void TimestampExtrapolator::AddSample(int64_t now_ms, uint32_t timestamp, bool trace) {
  bool reset = false;
  {
    ReadLockScoped rl(*lock_);
    reset = now_ms - prev_ms_ > 10000;
  }
  // A long pause: the old line no longer says anything.
  if (reset) Reset(now_ms);
  WriteLockScoped wl(*lock_);
  prev_ms_ = now_ms;
  const double t = static_cast<double>(now_ms - start_ms_);
  CheckForWrapArounds(timestamp);
  const int64_t unwrapped = Unwrapped(timestamp);
  if (prev_unwrapped_timestamp_ >= 0 && unwrapped < prev_unwrapped_timestamp_) return;
  if (first_after_reset_) {
    w_[1] = -w_[0] * t;
    first_timestamp_ = static_cast<uint32_t>(unwrapped);
    first_after_reset_ = false;
  }
  const double residual = static_cast<double>(unwrapped) - first_timestamp_ - t * w_[0] - w_[1];
  if (DelayChangeDetection(residual) && packet_count_ >= start_up_filter_delay_in_packets_) {
    p_[1][1] = p11_;
  }
  const double tp[2] = {t * p_[0][0] + p_[1][0], t * p_[0][1] + p_[1][1]};
  const double denom = lambda_ + t * tp[0] + tp[1];
  const double k[2] = {(p_[0][0] * t + p_[0][1]) / denom, (p_[1][0] * t + p_[1][1]) / denom};
  w_[0] += k[0] * residual;
  w_[1] += k[1] * residual;
  const double p00 = 1 / lambda_ * (p_[0][0] - (k[0] * t * p_[0][0] + k[0] * p_[1][0]));
  const double p01 = 1 / lambda_ * (p_[0][1] - (k[0] * t * p_[0][1] + k[0] * p_[1][1]));
  p_[1][0] = 1 / lambda_ * (p_[1][0] - (k[1] * t * p_[0][0] + k[1] * p_[1][0]));
  p_[1][1] = 1 / lambda_ * (p_[1][1] - (k[1] * t * p_[0][1] + k[1] * p_[1][1]));
  p_[0][0] = p00;
  p_[0][1] = p01;
  prev_unwrapped_timestamp_ = unwrapped;
  if (packet_count_ < start_up_filter_delay_in_packets_) ++packet_count_;
  if (trace) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, Trace::InstanceId(vcm_id_, timing_id_),
               "w[0]=%f w[1]=%f ts=%u tMs=%u", w_[0], w_[1], timestamp,
               static_cast<uint32_t>(now_ms));
  }
}

int64_t TimestampExtrapolator::ExtrapolateLocalTime(uint32_t timestamp) {
  // The wrap state moves with every read as well.
  WriteLockScoped wl(*lock_);
  CheckForWrapArounds(timestamp);
  const int64_t unwrapped = Unwrapped(timestamp);
  if (packet_count_ == 0) return -1;
  if (packet_count_ < start_up_filter_delay_in_packets_) {
    return prev_ms_ +
           static_cast<int64_t>(static_cast<double>(unwrapped - prev_unwrapped_timestamp_) / 90.0 +
                                0.5);
  }
  if (w_[0] < 1e-3) return start_ms_;
  const double local = static_cast<double>(unwrapped - first_timestamp_) - w_[1];
  return start_ms_ + static_cast<int64_t>(local / w_[0] + 0.5);
}

void TimestampExtrapolator::CheckForWrapArounds(uint32_t timestamp) {
  if (prev_wrap_timestamp_ == -1) {
    prev_wrap_timestamp_ = timestamp;
    return;
  }
  const uint32_t previous = static_cast<uint32_t>(prev_wrap_timestamp_);
  if (timestamp < previous) {
    if (static_cast<int32_t>(timestamp - previous) > 0) ++wrap_arounds_;
  } else if (static_cast<int32_t>(previous - timestamp) > 0) {
    --wrap_arounds_;
  }
  prev_wrap_timestamp_ = timestamp;
}

bool TimestampExtrapolator::DelayChangeDetection(double error) {
  error = std::max(std::min(error, acc_max_error_), -acc_max_error_);
  acc_pos_ = std::max(acc_pos_ + error - acc_drift_, 0.0);
  acc_neg_ = std::min(acc_neg_ + error + acc_drift_, 0.0);
  if (acc_pos_ > alarm_threshold_ || acc_neg_ < -alarm_threshold_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, Trace::InstanceId(vcm_id_, timing_id_),
               "g1=%f g2=%f alarm=1", acc_pos_, acc_neg_);
    acc_pos_ = acc_neg_ = 0;
    return true;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, Trace::InstanceId(vcm_id_, timing_id_), "g1=%f g2=%f alarm=0",
             acc_pos_, acc_neg_);
  return false;
}

}  // namespace TavroRTC
