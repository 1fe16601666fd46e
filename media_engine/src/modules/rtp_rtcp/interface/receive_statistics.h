// Per-SSRC receive counters for report blocks and statistics queries:
// packets, bytes, extended sequence numbers, jitter, loss per interval,
// incoming bitrate, in-order and late-retransmission tests.
#pragma once

#include <cstdint>
#include <map>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/utility/interface/module.h"

namespace TavroRTC {

class Clock;

struct RtcpStatistics {
  uint8_t fraction_lost = 0;  // 1/256
  uint32_t cumulative_lost = 0;
  uint32_t extended_max_sequence_number = 0;
  uint32_t jitter = 0;  // RTP ticks
  uint32_t max_jitter = 0;
};

class StreamStatistician {
 public:
  virtual ~StreamStatistician() {}
  virtual bool GetStatistics(RtcpStatistics* statistics, bool reset) = 0;
  virtual void GetDataCounters(uint32_t* bytes_received, uint32_t* packets_received) const = 0;
  virtual uint32_t BitrateReceived() const = 0;
  virtual void ResetStatistics() = 0;
  virtual bool IsRetransmitOfOldPacket(const RTPHeader& header, int min_rtt) const = 0;
  virtual bool IsPacketInOrder(uint16_t sequence_number) const = 0;
  virtual void LastReceiveTimeNtp(uint32_t* secs, uint32_t* frac) const = 0;
};

typedef std::map<uint32_t, StreamStatistician*> StatisticianMap;

class ReceiveStatistics : public Module {
 public:
  ~ReceiveStatistics() override {}
  static ReceiveStatistics* Create(Clock* clock);
  // The packet's bytes count as given (header and payload).
  virtual void IncomingPacket(const RTPHeader& header, size_t bytes, bool retransmitted) = 0;
  virtual StatisticianMap GetActiveStatisticians() const = 0;
  virtual StreamStatistician* GetStatistician(uint32_t ssrc) const = 0;
  virtual void SetMaxReorderingThreshold(int max_reordering_threshold) = 0;
};

// Answers every operation with nothing.
class NullReceiveStatistics : public ReceiveStatistics {
 public:
  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override { return 0; }
  int32_t Process() override { return 0; }
  void IncomingPacket(const RTPHeader&, size_t, bool) override {}
  StatisticianMap GetActiveStatisticians() const override { return StatisticianMap(); }
  StreamStatistician* GetStatistician(uint32_t) const override { return nullptr; }
  void SetMaxReorderingThreshold(int) override {}
};

}  // namespace TavroRTC
