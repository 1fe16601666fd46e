// Side store of the second (LBR) packet stream; its packets only fill gaps
// of the main stream, so at most one is kept per timestamp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packet.h"

namespace TavroRTC {

class LbrStream {
 public:
  enum ReturnCodes { kOK = 0, kFlushed = 1, kBufferEmpty = 3, kInvalidPacket = 4 };
  static constexpr size_t kDefaultMaxPackets = 150;

  explicit LbrStream(size_t max_number_of_packets = kDefaultMaxPackets)
      : max_number_of_packets_(max_number_of_packets) {}
  virtual ~LbrStream();
  LbrStream(const LbrStream&) = delete;
  LbrStream& operator=(const LbrStream&) = delete;

  virtual void Flush();
  virtual bool Empty() const { return buffer_.empty(); }
  virtual int InsertPacket(Packet* packet);
  // Empties the list.
  virtual int InsertPacketList(PacketList* packet_list);
  virtual const RTPHeader* NextRtpHeader() const;
  // The caller owns the packet.
  virtual Packet* GetNextPacket(int* discard_count);
  virtual int DiscardNextPacket();
  virtual int DiscardOldPackets(uint32_t timestamp_limit);
  virtual void IncrementWaitingTimes(int inc);

  size_t NumPackets() const { return buffer_.size(); }

 private:
  PacketList buffer_;
  size_t max_number_of_packets_;
};

}  // namespace TavroRTC
