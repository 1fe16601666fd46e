// Loss-based send bitrate, capped by the receiver's estimate and the
// configured limits.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace TavroRTC {

class SendSideBandwidthEstimation {
 public:
  void UpdateReceiverEstimate(uint32_t bandwidth);
  void UpdateReceiverBlock(uint8_t fraction_loss, uint32_t rtt, int number_of_packets,
                           uint32_t now_ms);
  void UpdateEstimate(uint32_t now_ms);
  void CurrentEstimate(uint32_t* bitrate, uint8_t* loss, uint32_t* rtt) const;
  void SetSendBitrate(uint32_t bitrate);
  void SetMinMaxBitrate(uint32_t min_bitrate, uint32_t max_bitrate);

  // The throughput of RFC 5348 for 1000-byte packets, in bit/s.
  static uint32_t TfrcRate(uint8_t loss, uint32_t rtt_ms);

 private:
  void UpdateMinHistory(uint32_t now_ms);
  uint32_t CapBitrateToThresholds(uint32_t bitrate);

  std::deque<std::pair<uint32_t, uint32_t>> min_bitrate_history_;  // time, bitrate
  int accumulate_lost_packets_Q8_ = 0;
  int accumulate_expected_packets_ = 0;
  uint32_t bitrate_ = 0;
  uint32_t min_bitrate_configured_ = 0;
  uint32_t max_bitrate_configured_ = 0;
  uint32_t time_last_receiver_block_ms_ = 0;
  uint8_t last_fraction_loss_ = 0;
  uint16_t last_round_trip_time_ms_ = 0;
  uint32_t bwe_incoming_ = 0;
  uint32_t time_last_decrease_ms_ = 0;
};

}  // namespace TavroRTC
