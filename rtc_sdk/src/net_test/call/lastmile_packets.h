// Last-mile probe packets (service 3): the detection request and its answer,
// filler data both ways, the server's uplink statistics, ping and pong.
// Shared by the probe client and the last-mile server stand-in.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"

namespace tavro {
namespace rtc {
namespace protocol {

constexpr uint16_t kLastmileService = 3;

// The ticket of a server taken from the configuration.
constexpr const char* kDefaultLastmileTicket = "WGUC8";

typedef std::map<unsigned char, unsigned int> LastmileValues;

struct PLastmileDetectionReq : uri_packet<0, kLastmileService> {
  uint32_t version = 0;
  uint32_t downlinkKbps = 0;
  uint32_t downlinkDuration = 0;
  std::string ticket;
  uint32_t uplinkSetting = 0;
  uint64_t sendTs = 0;
  TAVRO_PACKET_FIELDS(version, downlinkKbps, downlinkDuration, ticket, uplinkSetting, sendTs)
};

struct PLastmileDetectionRes : uri_packet<1, kLastmileService> {
  uint32_t version = 0;
  uint32_t code = 0;
  uint64_t extra = 0;
  LastmileValues values;  // with code 4, key 0 is passed on
  TAVRO_PACKET_FIELDS(version, code, extra, values)
};

struct PLastmileDetectionData : uri_packet<2, kLastmileService> {
  uint32_t seq = 0;
  uint32_t version = 0;
  std::string payload;
  TAVRO_PACKET_FIELDS(seq, version, payload)
};

struct PLastmileDetectionStat : uri_packet<3, kLastmileService> {
  uint32_t seq = 0;
  uint32_t version = 0;
  LastmileValues values;  // key 2: the server's uplink receive rate, kbit/s
  TAVRO_PACKET_FIELDS(seq, version, values)
};

struct PLastmileDetectionPing : uri_packet<4, kLastmileService> {
  uint32_t seq = 0;
  uint64_t sendTs = 0;
  std::string payload;
  TAVRO_PACKET_FIELDS(seq, sendTs, payload)
};

struct PLastmileDetectionPong : uri_packet<5, kLastmileService> {
  uint32_t seq = 0;
  uint64_t pingTs = 0;
  uint64_t serverTs = 0;
  std::string payload;
  TAVRO_PACKET_FIELDS(seq, pingTs, serverTs, payload)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
