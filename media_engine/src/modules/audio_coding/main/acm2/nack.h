// The receiver's list of audio sequence numbers that are missing and may
// still arrive in time, each with an estimate of when it would play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace TavroRTC {
namespace acm2 {

// a stands before b when (b - a), as a signed 16-bit value, is positive.
struct NackListCompare {
  bool operator()(uint16_t a, uint16_t b) const {
    return static_cast<int16_t>(static_cast<uint16_t>(b - a)) > 0;
  }
};

class Nack {
 public:
  static constexpr size_t kNackListSizeLimit = 500;
  static constexpr int kDefaultSampleRateKhz = 48;
  static constexpr int kDefaultPacketSizeMs = 20;

  struct NackElement {
    NackElement(int time_to_play, uint32_t timestamp, bool missing)
        : time_to_play_ms(time_to_play), estimated_timestamp(timestamp), is_missing(missing) {}
    int32_t time_to_play_ms;
    uint32_t estimated_timestamp;
    bool is_missing;
  };
  typedef std::map<uint16_t, NackElement, NackListCompare> NackList;

  static Nack* Create(int nack_threshold_packets);
  ~Nack() = default;

  void UpdateSampleRate(int sample_rate_hz);
  void UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp);
  void UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp);
  std::vector<uint16_t> GetNackList(int round_trip_time_ms) const;
  int SetMaxNackListSize(size_t max_nack_list_size);
  void Reset();

  const NackList& nack_list() const { return nack_list_; }
  uint32_t samples_per_packet() const { return samples_per_packet_; }
  int sample_rate_khz() const { return sample_rate_khz_; }
  // Order faults seen in received numbers (each reset the list).
  int order_faults() const { return order_faults_; }

  static bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
    return a != b && static_cast<uint16_t>(a - b) < 0x8000;
  }

 private:
  explicit Nack(int nack_threshold_packets);
  void UpdateList(uint16_t sequence_number_current_received_rtp);
  void UpdateEstimatedPlayoutTimeBy10ms();
  void LimitNackListSize();
  uint32_t EstimateTimestamp(uint16_t sequence_number) const;
  int32_t TimeToPlay(uint32_t timestamp) const;
  void OrderFault(const char* what);

  const int nack_threshold_;
  uint16_t last_received_seq_ = 0;
  uint32_t last_received_ts_ = 0;
  bool any_rtp_received_ = false;
  uint16_t sequence_num_last_decoded_rtp_ = 0;
  uint32_t last_decoded_ts_ = 0;
  bool any_rtp_decoded_ = false;
  int sample_rate_khz_ = kDefaultSampleRateKhz;
  uint32_t samples_per_packet_ = kDefaultSampleRateKhz * kDefaultPacketSizeMs;
  NackList nack_list_;
  size_t max_nack_list_size_ = kNackListSizeLimit;
  int order_faults_ = 0;
};

}  // namespace acm2
}  // namespace TavroRTC
