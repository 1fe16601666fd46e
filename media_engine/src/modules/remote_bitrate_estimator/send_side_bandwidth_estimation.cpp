#include "modules/remote_bitrate_estimator/send_side_bandwidth_estimation.h"

#include <cmath>

#include "system_wrappers/interface/logging.h"

namespace TavroRTC {

namespace {
constexpr uint32_t kMinHistoryMs = 1000;
constexpr int kLimitNumPackets = 20;
}  // namespace

void SendSideBandwidthEstimation::SetSendBitrate(uint32_t bitrate) {
  bitrate_ = bitrate;
  min_bitrate_history_.clear();
}

void SendSideBandwidthEstimation::SetMinMaxBitrate(uint32_t min_bitrate, uint32_t max_bitrate) {
  min_bitrate_configured_ = min_bitrate;
  max_bitrate_configured_ = max_bitrate;
}

void SendSideBandwidthEstimation::CurrentEstimate(uint32_t* bitrate, uint8_t* loss,
                                                  uint32_t* rtt) const {
  *bitrate = bitrate_;
  *loss = last_fraction_loss_;
  *rtt = last_round_trip_time_ms_;
}

void SendSideBandwidthEstimation::UpdateReceiverEstimate(uint32_t bandwidth) {
  bwe_incoming_ = bandwidth;
  bitrate_ = CapBitrateToThresholds(bitrate_);
}

void SendSideBandwidthEstimation::UpdateReceiverBlock(uint8_t fraction_loss, uint32_t rtt,
                                                      int number_of_packets, uint32_t now_ms) {
  last_round_trip_time_ms_ = static_cast<uint16_t>(rtt);
  if (number_of_packets > 0) {
    accumulate_lost_packets_Q8_ += fraction_loss * number_of_packets;
    accumulate_expected_packets_ += number_of_packets;
    if (accumulate_expected_packets_ < kLimitNumPackets) return;
    last_fraction_loss_ =
        static_cast<uint8_t>(accumulate_lost_packets_Q8_ / accumulate_expected_packets_);
    accumulate_lost_packets_Q8_ = 0;
    accumulate_expected_packets_ = 0;
  }
  time_last_receiver_block_ms_ = now_ms;
  UpdateEstimate(now_ms);
}

uint32_t SendSideBandwidthEstimation::TfrcRate(uint8_t loss, uint32_t rtt_ms) {
  const double R = static_cast<double>(rtt_ms) / 1000;
  const int b = 1;
  const double t_RTO = 4.0 * R;
  const double p = static_cast<double>(loss) / 255;
  const double s = 1000;  // bytes per packet
  const double X = s / (R * std::sqrt(2 * b * p / 3) +
                        (t_RTO * (3 * std::sqrt(3 * b * p / 8) * p * (1 + 32 * p * p))));
  return static_cast<uint32_t>(X * 8);
}

void SendSideBandwidthEstimation::UpdateEstimate(uint32_t now_ms) {
  UpdateMinHistory(now_ms);
  if (time_last_receiver_block_ms_ != 0) {
    if (last_fraction_loss_ <= 5) {
      // Loss up to about 2 %: at most 8 % above the last second's minimum.
      bitrate_ = static_cast<uint32_t>(min_bitrate_history_.front().second * 1.08 + 0.5) + 1000;
    } else if (last_fraction_loss_ <= 26) {
      // Up to about 10 %: hold.
    } else if (now_ms - time_last_decrease_ms_ >=
               static_cast<uint32_t>(last_round_trip_time_ms_ + 300)) {
      time_last_decrease_ms_ = now_ms;
      bitrate_ = static_cast<uint32_t>(bitrate_ * static_cast<double>(512 - last_fraction_loss_) *
                                       0.001953125);
      if (last_round_trip_time_ms_ != 0) {
        const uint32_t tfrc = TfrcRate(last_fraction_loss_, last_round_trip_time_ms_);
        if (tfrc > bitrate_) bitrate_ = tfrc;
      }
    }
  }
  bitrate_ = CapBitrateToThresholds(bitrate_);
}

void SendSideBandwidthEstimation::UpdateMinHistory(uint32_t now_ms) {
  while (!min_bitrate_history_.empty() &&
         now_ms + 1 - min_bitrate_history_.front().first > kMinHistoryMs) {
    min_bitrate_history_.pop_front();
  }
  while (!min_bitrate_history_.empty() && bitrate_ <= min_bitrate_history_.back().second) {
    min_bitrate_history_.pop_back();
  }
  min_bitrate_history_.emplace_back(now_ms, bitrate_);
}

uint32_t SendSideBandwidthEstimation::CapBitrateToThresholds(uint32_t bitrate) {
  if (bwe_incoming_ > 0 && bitrate > bwe_incoming_) bitrate = bwe_incoming_;
  if (bitrate > max_bitrate_configured_) bitrate = max_bitrate_configured_;
  if (bitrate < min_bitrate_configured_) {
    LogMessage(nullptr, 0, LS_WARNING).stream()
        << "Estimated available bandwidth " << bitrate / 1000
        << " kbps is below configured min bitrate " << min_bitrate_configured_ / 1000 << " kbps.";
    bitrate = min_bitrate_configured_;
  }
  return bitrate;
}

}  // namespace TavroRTC
