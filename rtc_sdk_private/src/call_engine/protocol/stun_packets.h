// Packets between a call and a rendezvous (STUN) server, service 15:
// login, keep-alive touch and its acknowledging notify, the start of
// direct mode and quit. Addresses and ports lie in network byte order.
#pragma once

#include <string>

#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"

namespace tavro {
namespace rtc {
namespace protocol {

constexpr uint16_t kStunService = 15;

// 22 bytes plus the ticket.
struct PStunLoginReq : uri_packet<1, kStunService> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string ticket;
  uint32_t ip = 0;
  uint16_t port = 0;
  TAVRO_PACKET_FIELDS(cid, uid, ticket, ip, port)
};

// 10 bytes; code 0 accepts.
struct PStunLoginRes : uri_packet<2, kStunService> {
  uint32_t code = 0;
  TAVRO_PACKET_FIELDS(code)
};

// 12 bytes plus the label.
struct PStunStartRes : uri_packet<12, kStunService> {
  uint32_t threshold = 0;
  std::string label;
  TAVRO_PACKET_FIELDS(threshold, label)
};

// The header only.
struct PStunQuitReq : uri_packet<21, kStunService> {};

// 18 bytes.
struct PStunTouchV2 : uri_packet<24, kStunService> {
  uint16_t upBandwidth = 0;
  uint16_t downBandwidth = 0;
  uint64_t seq = 0;
  TAVRO_PACKET_FIELDS(upBandwidth, downBandwidth, seq)
};

// 32 bytes: type 0 log in again, 1 a remote user's candidates, 2 stop.
struct PStunNotifyV2 : uri_packet<25, kStunService> {
  uint16_t type = 0;
  uint32_t uid = 0;
  uint32_t lanIp = 0;
  uint16_t lanPort = 0;
  uint32_t wanIp = 0;
  uint16_t wanPort = 0;
  uint64_t seq = 0;
  TAVRO_PACKET_FIELDS(type, uid, lanIp, lanPort, wanIp, wanPort, seq)
};

// 12 bytes: the direct address to start with.
struct PStunStartReq : uri_packet<26, kStunService> {
  uint32_t ip = 0;
  uint16_t port = 0;
  TAVRO_PACKET_FIELDS(ip, port)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
