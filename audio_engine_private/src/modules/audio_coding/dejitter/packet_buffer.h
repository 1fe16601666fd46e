// The jitter buffer's packet store: packets in playout order, at most one
// per timestamp, flushed whole when full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packet.h"

namespace TavroRTC {

class DecoderDatabase;

class PacketBuffer {
 public:
  enum BufferReturnCodes {
    kOK = 0,
    kFlushed = 1,
    kNotFound = 2,
    kBufferEmpty = 3,
    kInvalidPacket = 4,
    kInvalidPointer = 5,
    kMerged = 6,
  };
  // Two-part payloads: a second packet with a buffered timestamp is merged in.
  static constexpr uint8_t kTwoPartPayloadType = 80;
  // Unset value of the current payload types handed to InsertPacketList.
  static constexpr uint8_t kNoPayloadType = 0xFF;

  explicit PacketBuffer(size_t max_number_of_packets);
  virtual ~PacketBuffer();
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  virtual void Flush();
  virtual bool Empty() const { return buffer_.empty(); }
  // Takes the packet in every case; refused ones are released.
  virtual int InsertPacket(Packet* packet);
  // Empties the list; a speech or comfort-noise payload-type change flushes.
  virtual int InsertPacketList(PacketList* packet_list, const DecoderDatabase& decoder_database,
                               uint8_t* current_rtp_payload_type,
                               uint8_t* current_cng_rtp_payload_type);
  virtual int NextTimestamp(uint32_t* next_timestamp) const;
  virtual int BufferedTimestampRange(uint32_t* newest, uint32_t* oldest) const;
  virtual int NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const;
  virtual const RTPHeader* NextRtpHeader() const;
  virtual const RTPHeader* LastRtpHeader() const;
  // The caller owns the packet; later packets of its timestamp are discarded.
  virtual Packet* GetNextPacket(int* discard_count);
  // A copy (payload type, timestamp, payload) the caller owns, or null.
  virtual Packet* GetNextPacketWoDelete(uint32_t step);
  virtual void ResetPeekCursor();
  virtual int DiscardNextPacket();
  virtual int DiscardOldPackets(uint32_t timestamp_limit);
  virtual int NumPacketsInBuffer() const { return static_cast<int>(buffer_.size()); }
  virtual int NumSamplesInBuffer(DecoderDatabase* decoder_database, int last_decoded_length);
  virtual void IncrementWaitingTimes(int inc = 1);
  virtual void BufferStat(int* num_packets, int* max_num_packets) const;

  // a is newer than b, with 32-bit wrap-around.
  static bool IsNewerTimestamp(uint32_t a, uint32_t b) {
    const uint32_t d = a - b;
    return d >= 1 && d <= 0x7FFFFFFE;
  }
  static bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
    const uint16_t d = static_cast<uint16_t>(a - b);
    return d >= 1 && d <= 0x7FFE;
  }
  // Delete the first (or every) packet of a list with its payload: back to
  // its pool when it has one.
  static bool DeleteFirstPacket(PacketList* packet_list);
  static void DeleteAllPackets(PacketList* packet_list);

 private:
  bool MergeTwoPartPacket(Packet* packet);
  void CountRemoved(const Packet& packet);

  size_t max_number_of_packets_;
  PacketList buffer_;
  uint32_t peek_cursor_ = 0;
  // Output calls counted while packets wait: a buffered packet holds its
  // waiting time less the count at its insertion, so a call adds to all of
  // them at once (mod 2^32; restarted whenever the buffer is empty).
  uint32_t ticks_ = 0;
  int cached_frame_length_ = 0;  // 0: no memo yet
  int cached_num_samples_ = 0;
};

}  // namespace TavroRTC
