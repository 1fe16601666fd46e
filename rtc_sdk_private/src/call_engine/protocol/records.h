// Records carried inline in VUR and peer-link packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"

namespace tavro {
namespace rtc {
namespace protocol {

// Figures of one receive window; 37 bytes plus 2 per lost sequence.
struct simple_receive_stat_data {
  uint32_t seqBegin = 0;
  uint16_t seqCount = 0;
  uint16_t durationMs = 0;
  uint64_t rtsBegin = 0;
  uint16_t bitrate = 0;
  uint16_t baseDelay = 0;
  uint16_t jitterMax = 0;
  uint16_t jitter95 = 0;
  uint16_t jitter90 = 0;
  uint16_t jitter80 = 0;
  std::vector<uint16_t> lostSeqs;
  uint8_t lossRate400 = 0;
  uint8_t lossRate800 = 0;
  uint8_t lossRate = 0;
  uint16_t delay = 0;
  uint16_t packetRate = 0;

  TAVRO_RECORD_FIELDS(seqBegin, seqCount, durationMs, rtsBegin, bitrate, baseDelay, jitterMax, jitter95,
                      jitter90, jitter80, lostSeqs, lossRate400, lossRate800, lossRate, delay, packetRate)
};

commons::packer& operator<<(commons::packer& p, const simple_receive_stat_data& s);
commons::unpacker& operator>>(commons::unpacker& u, simple_receive_stat_data& s);

// The listener statistics of one peer and the flag the report carries.
struct S2LInfo : simple_receive_stat_data {
  uint8_t peerFlag = 0;
};

// A media server's address as a listener report lists it: both fields hold
// the socket address's bytes as they stand (network order on the wire).
struct address_info_v1 {
  uint32_t ip = 0;
  uint16_t port = 0;

  TAVRO_RECORD_FIELDS(ip, port)
};

// IPv4: address and port; IPv6: port only (ip 0, the field has no room for
// the address); any other family: all 0.
address_info_v1 make_address_info(const commons::ip::sockaddr_t& server);

// 17 bytes; the client reads only the last three fields.
struct video_stat {
  uint16_t value1 = 0, value2 = 0, value3 = 0, value4 = 0, value5 = 0, value6 = 0;
  uint8_t lossRate = 0;
  uint16_t raiseLimit = 0;
  uint16_t lowerLimit = 0;

  TAVRO_RECORD_FIELDS(value1, value2, value3, value4, value5, value6, lossRate, raiseLimit, lowerLimit)
};

// 16 bytes: a user's stream bits and the server time of its last activity.
struct PUserStreamInfo {
  uint32_t uid = 0;
  uint32_t type = 0;
  uint64_t ts = 0;

  TAVRO_RECORD_FIELDS(uid, type, ts)
};

// 14 bytes.
struct PrivilegeExpireInfo {
  uint16_t privilege = 0;
  uint32_t remainingTime = 0;
  uint64_t expireTs = 0;

  TAVRO_RECORD_FIELDS(privilege, remainingTime, expireTs)
};

// Packet counts of one traffic type in a peer touch response.
struct PeerQosStat {
  uint32_t echoedTx = 0;
  uint32_t responderRx = 0;
  uint32_t responderTx = 0;

  TAVRO_RECORD_FIELDS(echoedTx, responderRx, responderTx)
};

// One entry of a capability-set text: a type and its set's bytes.
struct Capability {
  uint8_t type = 0;
  std::string bytes;

  TAVRO_RECORD_FIELDS(type, bytes)
};

// The local user's high and low video streams as the media server reports them.
struct PLocalVideoStat {
  struct Block {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t frameRate = 0;
    uint16_t figure4 = 0;
  };
  Block high;
  Block low;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
