// The sender's store of built packets for the paced sender and for
// retransmission: a list searched from the oldest, bounded by a capacity.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_format.h"

namespace TavroRTC {

class Clock;
class CriticalSectionWrapper;

// What travels with a packet through the history, the pacer and resends.
struct PacketInformation {
  int32_t frameType = 3;
  int32_t frameNumber = -1;
  int32_t packetCount = 0;
  int32_t packetIndex = 0;
  int32_t streamSelector = 0;
  int32_t fecCount = 0;
  int32_t codecTag = -1;
};

class RTPPacketHistory {
 public:
  static constexpr uint16_t kDefaultCapacity = 150;
  static constexpr uint16_t kMaxPacketLength = 1500;

  explicit RTPPacketHistory(Clock* clock);
  ~RTPPacketHistory();
  RTPPacketHistory(const RTPPacketHistory&) = delete;
  RTPPacketHistory& operator=(const RTPPacketHistory&) = delete;

  // A capacity of 0 stores nothing.
  void SetStorePacketsStatus(bool enable, uint16_t count);
  bool StorePackets() const;
  void Free();

  int32_t PutRTPPacket(const uint8_t* packet, uint16_t length, uint16_t max_length,
                       int64_t capture_time_ms, StorageType storage,
                       const PacketInformation& info);
  // Copies the entry, which stays stored, and stamps its resend time. With
  // min_elapsed_ms non-zero, an entry read less than that long ago gives
  // true with length 0.
  bool GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_ms, uint8_t* packet,
                    uint16_t* length, int64_t* stored_time_ms, StorageType* storage,
                    PacketInformation* info);
  void UpdateResendTime(uint16_t sequence_number);
  bool HasRTPPacket(uint16_t sequence_number) const;
  size_t Size() const;

 private:
  struct StoredPacket {
    std::vector<uint8_t> data;
    int64_t stored_time_ms = 0;
    int64_t resend_time_ms = 0;
    uint16_t sequence_number = 0xFFFF;
    StorageType storage = kDontRetransmit;
    PacketInformation info;
  };
  std::list<StoredPacket>::iterator Find(uint16_t sequence_number);
  std::list<StoredPacket>::const_iterator Find(uint16_t sequence_number) const;

  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool store_ = false;
  int32_t capacity_ = kDefaultCapacity;
  std::list<StoredPacket> list_;
};

}  // namespace TavroRTC
