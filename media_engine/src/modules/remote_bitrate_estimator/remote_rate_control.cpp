#include "modules/remote_bitrate_estimator/remote_rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

namespace {
constexpr int64_t kInitializationTimeMs = 500;
constexpr unsigned int kMinReduceIntervalMs = 10;
constexpr unsigned int kMaxReduceIntervalMs = 200;
}  // namespace

RemoteRateControl::RemoteRateControl()
    : min_configured_bit_rate_(30000),
      max_configured_bit_rate_(30000000),
      current_bit_rate_(max_configured_bit_rate_),
      max_hold_rate_(0),
      avg_max_bit_rate_(-1.0f),
      var_max_bit_rate_(0.4f),
      rate_control_state_(kRcHold),
      came_from_state_(kRcDecrease),
      rate_control_region_(kRegionMaxUnknown),
      last_bit_rate_change_(-1),
      current_input_(kBwNormal, 0, 1.0),
      updated_(false),
      time_first_incoming_estimate_(-1),
      initialized_bit_rate_(false),
      avg_change_period_(1000.0f),
      last_change_ms_(-1),
      beta_(0.9f),
      rtt_(200) {}

void RemoteRateControl::Reset() {
  *this = RemoteRateControl();
  came_from_state_ = kRcHold;
}

bool RemoteRateControl::TimeToReduceFurther(int64_t time_now,
                                            unsigned int incoming_bitrate) const {
  const int64_t interval = std::max(std::min(rtt_, kMaxReduceIntervalMs), kMinReduceIntervalMs);
  if (time_now - last_bit_rate_change_ >= interval) return true;
  if (ValidEstimate()) {
    const int threshold = static_cast<int>(1.05 * incoming_bitrate);
    const int bitrate_difference =
        static_cast<int>(LatestEstimate()) - static_cast<int>(incoming_bitrate);
    return bitrate_difference > threshold;
  }
  return false;
}

int32_t RemoteRateControl::SetConfiguredBitRates(uint32_t min_bit_rate, uint32_t max_bit_rate) {
  min_configured_bit_rate_ = min_bit_rate;
  max_configured_bit_rate_ = max_bit_rate;
  current_bit_rate_ = std::min(std::max(min_bit_rate, current_bit_rate_), max_bit_rate);
  return 0;
}

RateControlRegion RemoteRateControl::Update(const RateControlInput* input, int64_t now_ms) {
  TAVRO_CHECK(input != nullptr);
  if (!initialized_bit_rate_) {
    if (time_first_incoming_estimate_ < 0) {
      if (input->incoming_bitrate > 0) time_first_incoming_estimate_ = now_ms;
    } else if (now_ms - time_first_incoming_estimate_ > kInitializationTimeMs &&
               input->incoming_bitrate > 0) {
      current_bit_rate_ = input->incoming_bitrate;
      initialized_bit_rate_ = true;
    }
  }
  if (updated_ && current_input_.bw_state == kBwOverUsing) {
    // An over-use is acted on before it is overwritten.
    current_input_.noise_var = input->noise_var;
    current_input_.incoming_bitrate = input->incoming_bitrate;
    return rate_control_region_;
  }
  updated_ = true;
  current_input_ = *input;
  return rate_control_region_;
}

uint32_t RemoteRateControl::UpdateBandwidthEstimate(int64_t now_ms) {
  current_bit_rate_ = ChangeBitRate(current_bit_rate_, current_input_.incoming_bitrate,
                                    current_input_.noise_var, now_ms);
  return current_bit_rate_;
}

uint32_t RemoteRateControl::ChangeBitRate(uint32_t current_bit_rate, uint32_t incoming_bit_rate,
                                          double noise_var, int64_t now_ms) {
  if (!updated_) return current_bit_rate_;
  updated_ = false;
  UpdateChangePeriod(now_ms);
  ChangeState(current_input_, now_ms);
  const float incoming_bit_rate_kbps = incoming_bit_rate / 1000.0f;
  const float std_max_bit_rate = std::sqrt(var_max_bit_rate_ * avg_max_bit_rate_);
  switch (rate_control_state_) {
    case kRcHold:
      max_hold_rate_ = std::max(max_hold_rate_, incoming_bit_rate);
      break;
    case kRcIncrease: {
      if (avg_max_bit_rate_ >= 0) {
        if (incoming_bit_rate_kbps > avg_max_bit_rate_ + 3 * std_max_bit_rate) {
          ChangeRegion(kRegionMaxUnknown);
          avg_max_bit_rate_ = -1.0f;
        } else if (incoming_bit_rate_kbps > avg_max_bit_rate_ + 2.5 * std_max_bit_rate) {
          ChangeRegion(kRegionAboveMax);
        }
      }
      const uint32_t response_time =
          static_cast<uint32_t>(avg_change_period_ + 0.5f) + rtt_ + 300;
      const double alpha =
          RateIncreaseFactor(now_ms, last_bit_rate_change_, response_time, noise_var);
      current_bit_rate_ = static_cast<uint32_t>(current_bit_rate * alpha) + 1000;
      if (max_hold_rate_ > 0 && beta_ * max_hold_rate_ > current_bit_rate_) {
        current_bit_rate_ = static_cast<uint32_t>(beta_ * max_hold_rate_);
        avg_max_bit_rate_ = beta_ * max_hold_rate_ / 1000.0f;
        ChangeRegion(kRegionNearMax);
        max_hold_rate_ = 0;
        last_bit_rate_change_ = now_ms;
        return current_bit_rate_;
      }
      max_hold_rate_ = 0;
      last_bit_rate_change_ = now_ms;
      break;
    }
    case kRcDecrease:
      if (incoming_bit_rate < min_configured_bit_rate_) {
        current_bit_rate_ = min_configured_bit_rate_;
      } else {
        current_bit_rate_ = static_cast<uint32_t>(beta_ * incoming_bit_rate + 0.5);
        if (current_bit_rate_ > current_bit_rate) {
          if (rate_control_region_ != kRegionMaxUnknown && avg_max_bit_rate_ >= 0) {
            current_bit_rate_ =
                static_cast<uint32_t>(beta_ * avg_max_bit_rate_ * 1000 + 0.5f);
          }
          current_bit_rate_ = std::min(current_bit_rate_, current_bit_rate);
        }
        ChangeRegion(kRegionNearMax);
        if (incoming_bit_rate_kbps < avg_max_bit_rate_ - 3 * std_max_bit_rate) {
          avg_max_bit_rate_ = -1.0f;
        }
        UpdateMaxBitRateEstimate(incoming_bit_rate_kbps);
      }
      ChangeState(kRcHold);
      last_bit_rate_change_ = now_ms;
      break;
  }
  if ((incoming_bit_rate > 100000 || current_bit_rate_ > 150000) &&
      current_bit_rate_ > 1.5 * incoming_bit_rate) {
    // Never far above what arrives.
    current_bit_rate_ = current_bit_rate;
    last_bit_rate_change_ = now_ms;
  }
  return current_bit_rate_;
}

double RemoteRateControl::RateIncreaseFactor(int64_t now_ms, int64_t last_ms,
                                             uint32_t reaction_time_ms, double noise_var) const {
  const double B = 0.0407;
  const double b = 0.0025;
  const double c1 = -6700.0 / (33 * 33);
  const double c2 = 800.0;
  const double d = 0.85;
  double alpha = 1.005 + B / (1 + std::exp(b * (d * reaction_time_ms - (c1 * noise_var + c2))));
  alpha = std::min(std::max(alpha, 1.005), 1.3);
  if (last_ms > -1) alpha = std::pow(alpha, (now_ms - last_ms) / 1000.0);
  if (rate_control_region_ == kRegionNearMax) {
    alpha = alpha - (alpha - 1.0) / 2.0;
  } else if (rate_control_region_ == kRegionMaxUnknown) {
    alpha = alpha + (alpha - 1.0) * 2.0;
  }
  return alpha;
}

void RemoteRateControl::UpdateChangePeriod(int64_t now_ms) {
  int64_t change_period = 0;
  if (last_change_ms_ > -1) change_period = now_ms - last_change_ms_;
  last_change_ms_ = now_ms;
  avg_change_period_ = 0.9f * avg_change_period_ + 0.1f * change_period;
}

void RemoteRateControl::UpdateMaxBitRateEstimate(float incoming_bit_rate_kbps) {
  const float alpha = 0.05f;
  if (avg_max_bit_rate_ == -1.0f) {
    avg_max_bit_rate_ = incoming_bit_rate_kbps;
  } else {
    avg_max_bit_rate_ = (1 - alpha) * avg_max_bit_rate_ + alpha * incoming_bit_rate_kbps;
  }
  const float norm = std::max(avg_max_bit_rate_, 1.0f);
  var_max_bit_rate_ = (1 - alpha) * var_max_bit_rate_ +
                      alpha * (avg_max_bit_rate_ - incoming_bit_rate_kbps) *
                          (avg_max_bit_rate_ - incoming_bit_rate_kbps) / norm;
  var_max_bit_rate_ = std::min(std::max(var_max_bit_rate_, 0.4f), 2.5f);
}

void RemoteRateControl::ChangeState(const RateControlInput& input, int64_t now_ms) {
  switch (input.bw_state) {
    case kBwNormal:
      if (rate_control_state_ == kRcHold) {
        last_bit_rate_change_ = now_ms;
        ChangeState(kRcIncrease);
      }
      break;
    case kBwOverUsing:
      if (rate_control_state_ != kRcDecrease) ChangeState(kRcDecrease);
      break;
    case kBwUnderUsing:
      ChangeState(kRcHold);
      break;
  }
}

void RemoteRateControl::ChangeRegion(RateControlRegion region) {
  rate_control_region_ = region;
  switch (region) {
    case kRegionAboveMax:
    case kRegionMaxUnknown:
      beta_ = 0.9f;
      break;
    case kRegionNearMax:
      beta_ = 0.95f;
      break;
    default:
      TAVRO_CHECK(false);
  }
}

void RemoteRateControl::ChangeState(RateControlState new_state) {
  came_from_state_ = rate_control_state_;
  rate_control_state_ = new_state;
  char state1[15], state2[15], state3[15];
  StateStr(came_from_state_, state1);
  StateStr(rate_control_state_, state2);
  StateStr(current_input_.bw_state, state3);
}

void RemoteRateControl::StateStr(RateControlState state, char* str) {
  switch (state) {
    case kRcDecrease: std::strncpy(str, "DECREASE", 9); break;
    case kRcHold: std::strncpy(str, "HOLD", 5); break;
    case kRcIncrease: std::strncpy(str, "INCREASE", 9); break;
    default: TAVRO_CHECK(false);
  }
}

void RemoteRateControl::StateStr(BandwidthUsage state, char* str) {
  switch (state) {
    case kBwNormal: std::strncpy(str, "NORMAL", 7); break;
    case kBwOverUsing: std::strncpy(str, "OVER USING", 11); break;
    case kBwUnderUsing: std::strncpy(str, "UNDER USING", 12); break;
    default: TAVRO_CHECK(false);
  }
}

}  // namespace TavroRTC
