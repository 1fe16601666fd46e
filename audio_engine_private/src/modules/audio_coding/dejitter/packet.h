// The jitter buffer's packet record; a PacketList owns its packets.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

struct Packet {
  // Of the header only payload type, sequence number, timestamp and SSRC count.
  RTPHeader header;
  std::unique_ptr<uint8_t[]> payload;
  int payload_length = 0;
  bool primary = true;   // false for RED redundancy and in-band FEC copies
  int waiting_time = 0;  // 10 ms output calls waited
  bool sync_packet = false;
  int carried_value = 0;  // handed back with the audio decoded from it
};

typedef std::list<Packet*> PacketList;

}  // namespace TavroRTC
