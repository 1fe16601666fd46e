// Echo-test packets: the numbered ping a client sends to an echo server and
// the pong it answers with (service 1). Shared by the network tester's echo
// tests, the last-mile echo test and the echo server stand-in.
#pragma once

#include <cstdint>
#include <string>

#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"

namespace tavro {
namespace rtc {
namespace protocol {

constexpr uint16_t kEchoTestService = 1;

// Frame: length, service, uri, seq, ts, payload (16-bit length + bytes).
struct PPing2ET : uri_packet<113, kEchoTestService> {
  uint16_t seq = 0;
  uint16_t ts = 0;  // sender's monotonic ms, low 16 bits
  std::string payload;
  TAVRO_PACKET_FIELDS(seq, ts, payload)
};

// Always 10 bytes: the seq and ts of the ping answered.
struct PPongET : uri_packet<65, kEchoTestService> {
  uint16_t seq = 0;
  uint16_t ts = 0;
  TAVRO_PACKET_FIELDS(seq, ts)
};

// Bytes of UDP filler the network tester sends with ping `seq`: 800 to 1400.
inline uint16_t echoPayloadSize(uint16_t seq) { return static_cast<uint16_t>(800 + 100 * (seq % 7)); }

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
