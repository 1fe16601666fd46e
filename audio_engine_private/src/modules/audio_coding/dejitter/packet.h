// The jitter buffer's packet record; a PacketList owns its packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

class PacketPool;

// A packet's payload bytes. A reused packet keeps their room, so a steady
// stream's payloads are copied in without a heap call.
class PacketPayload {
 public:
  uint8_t* get() const { return bytes_.get(); }
  uint8_t& operator[](size_t i) const { return bytes_[i]; }
  explicit operator bool() const { return bytes_ != nullptr; }
  // Takes over an array from new[] (or none); its room is not known, so it
  // is replaced at the next Reserve.
  void reset(uint8_t* bytes = nullptr) {
    bytes_.reset(bytes);
    room_ = 0;
  }
  // Room for `length` bytes (at least one); the first `kept` bytes stay.
  uint8_t* Reserve(int length, int kept = 0);
  // Bytes the payload can hold without a new array; 0 when not known.
  int room() const { return room_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  int room_ = 0;
};

struct Packet {
  // Of the header only payload type, sequence number, timestamp and SSRC count.
  RTPHeader header;
  PacketPayload payload;
  int payload_length = 0;
  bool primary = true;   // false for RED redundancy and in-band FEC copies
  int waiting_time = 0;  // 10 ms output calls waited
  bool sync_packet = false;
  int carried_value = 0;  // handed back with the audio decoded from it
  // Where the packet goes back when it ends; null: made with new, deleted.
  PacketPool* pool = nullptr;
};

typedef std::list<Packet*> PacketList;

}  // namespace TavroRTC
