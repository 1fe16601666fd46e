#include "modules/video_coding/main/source/rtt_filter.h"

#include <cmath>
#include <cstdlib>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {
constexpr uint32_t kMaxRttMs = 3000;
}

RttFilter::RttFilter(int32_t vcm_id, int32_t receiver_id)
    : vcm_id_(vcm_id), receiver_id_(receiver_id) {
  Reset();
}

void RttFilter::Reset() {
  got_non_zero_update_ = false;
  avg_rtt_ = 0;
  var_rtt_ = 0;
  max_rtt_ = 0;
  filt_fact_count_ = 1;
  filt_fact_max_ = 35;
  jump_std_devs_ = 2.5;
  drift_std_devs_ = 3.5;
  jump_count_ = 0;
  drift_count_ = 0;
  detect_threshold_ = kDetectThreshold;
  for (int i = 0; i < kDetectThreshold; ++i) {
    jump_buf_[i] = 0;
    drift_buf_[i] = 0;
  }
}

void RttFilter::Update(uint32_t rtt_ms) {
  if (!got_non_zero_update_) {
    if (rtt_ms == 0) return;
    got_non_zero_update_ = true;
  }
  if (rtt_ms > kMaxRttMs) rtt_ms = kMaxRttMs;
  double filt_factor = 0;
  if (filt_fact_count_ > 1) {
    filt_factor = static_cast<double>(filt_fact_count_ - 1) / filt_fact_count_;
  }
  ++filt_fact_count_;
  if (filt_fact_count_ > filt_fact_max_) filt_fact_count_ = filt_fact_max_;
  const double old_avg = avg_rtt_;
  const double old_var = var_rtt_;
  avg_rtt_ = filt_factor * avg_rtt_ + (1 - filt_factor) * rtt_ms;
  var_rtt_ = filt_factor * var_rtt_ +
             (1 - filt_factor) * (rtt_ms - avg_rtt_) * (rtt_ms - avg_rtt_);
  if (rtt_ms > max_rtt_) max_rtt_ = rtt_ms;
  if (!JumpDetection(rtt_ms) || !DriftDetection(rtt_ms)) {
    avg_rtt_ = old_avg;
    var_rtt_ = old_var;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, Trace::InstanceId(vcm_id_, receiver_id_),
             "RttFilter Update: sample=%u avgRtt=%f varRtt=%f maxRtt=%u", rtt_ms, avg_rtt_,
             var_rtt_, max_rtt_);
}

bool RttFilter::JumpDetection(uint32_t rtt_ms) {
  const double diff_from_avg = avg_rtt_ - rtt_ms;
  if (std::abs(static_cast<int64_t>(diff_from_avg)) <= jump_std_devs_ * std::sqrt(var_rtt_)) {
    jump_count_ = 0;
    return true;
  }
  const int diff_sign = diff_from_avg >= 0 ? 1 : -1;
  const int count_sign = jump_count_ >= 0 ? 1 : -1;
  if (diff_sign != count_sign) jump_count_ = 0;
  if (std::abs(jump_count_) < detect_threshold_) {
    jump_buf_[std::abs(jump_count_)] = rtt_ms;
    jump_count_ += diff_sign;
  }
  if (std::abs(jump_count_) >= detect_threshold_) {
    ShortRttFilter(jump_buf_, static_cast<uint32_t>(std::abs(jump_count_)));
    filt_fact_count_ = detect_threshold_ + 1;
    jump_count_ = 0;
    Trace::Add(kTraceDebug, kTraceVideoCoding, Trace::InstanceId(vcm_id_, receiver_id_),
               "Detected an RTT jump");
    return true;
  }
  return false;
}

bool RttFilter::DriftDetection(uint32_t rtt_ms) {
  if (max_rtt_ - avg_rtt_ > drift_std_devs_ * std::sqrt(var_rtt_)) {
    if (drift_count_ < detect_threshold_) drift_buf_[drift_count_++] = rtt_ms;
    if (drift_count_ >= detect_threshold_) {
      ShortRttFilter(drift_buf_, static_cast<uint32_t>(drift_count_));
      filt_fact_count_ = detect_threshold_ + 1;
      drift_count_ = 0;
      Trace::Add(kTraceDebug, kTraceVideoCoding, Trace::InstanceId(vcm_id_, receiver_id_),
                 "Detected an RTT drift");
    }
  } else {
    drift_count_ = 0;
  }
  return true;
}

void RttFilter::ShortRttFilter(const uint32_t* buffer, uint32_t length) {
  if (length == 0) return;
  max_rtt_ = 0;
  avg_rtt_ = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (buffer[i] > max_rtt_) max_rtt_ = buffer[i];
    avg_rtt_ += buffer[i];
  }
  avg_rtt_ /= static_cast<double>(length);
}

uint32_t RttFilter::MaxRttMs() const { return static_cast<uint32_t>(max_rtt_ + 0.5); }

}  // namespace TavroRTC
