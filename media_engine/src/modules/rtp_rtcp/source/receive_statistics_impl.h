#pragma once

#include <map>
#include <memory>

#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/utility/interface/rate_statistics.h"

namespace TavroRTC {

class CriticalSectionWrapper;

class StreamStatisticianImpl : public StreamStatistician {
 public:
  explicit StreamStatisticianImpl(Clock* clock);
  ~StreamStatisticianImpl() override;

  bool GetStatistics(RtcpStatistics* statistics, bool reset) override;
  void GetDataCounters(uint32_t* bytes_received, uint32_t* packets_received) const override;
  uint32_t BitrateReceived() const override;
  void ResetStatistics() override;
  bool IsRetransmitOfOldPacket(const RTPHeader& header, int min_rtt) const override;
  bool IsPacketInOrder(uint16_t sequence_number) const override;
  void LastReceiveTimeNtp(uint32_t* secs, uint32_t* frac) const override;

  void IncomingPacket(const RTPHeader& header, size_t bytes, bool retransmitted);
  void SetMaxReorderingThreshold(int max_reordering_threshold);

 private:
  bool InOrderPacketInternal(uint16_t sequence_number) const;
  void ResetStatisticsInternal();

  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  mutable RateStatistics incoming_bitrate_;
  int max_reordering_threshold_ = 50;
  uint32_t jitter_q4_ = 0;
  uint32_t jitter_max_q4_ = 0;
  uint32_t cumulative_loss_ = 0;
  int64_t last_receive_time_ms_ = 0;
  uint32_t last_receive_time_secs_ = 0;
  uint32_t last_receive_time_frac_ = 0;
  uint32_t last_received_timestamp_ = 0;
  uint16_t received_seq_first_ = 0;
  uint16_t received_seq_max_ = 0;
  uint16_t received_seq_wraps_ = 0;
  bool first_packet_ = true;
  uint32_t received_byte_count_ = 0;
  uint32_t received_retransmitted_packets_ = 0;
  uint32_t received_inorder_packet_count_ = 0;
  uint32_t last_report_inorder_packets_ = 0;
  uint32_t last_report_old_packets_ = 0;
  uint16_t last_report_seq_max_ = 0;
  RtcpStatistics last_reported_statistics_;
  bool reported_ = false;
};

class ReceiveStatisticsImpl : public ReceiveStatistics {
 public:
  explicit ReceiveStatisticsImpl(Clock* clock);
  ~ReceiveStatisticsImpl() override;

  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;
  void IncomingPacket(const RTPHeader& header, size_t bytes, bool retransmitted) override;
  StatisticianMap GetActiveStatisticians() const override;
  StreamStatistician* GetStatistician(uint32_t ssrc) const override;
  void SetMaxReorderingThreshold(int max_reordering_threshold) override;

 private:
  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  int64_t last_rate_update_ms_ = 0;
  std::map<uint32_t, std::unique_ptr<StreamStatisticianImpl>> statisticians_;
};

}  // namespace TavroRTC
