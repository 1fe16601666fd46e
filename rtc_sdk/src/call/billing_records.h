// Records of the video billing report that the peer manager fills.
#pragma once

#include <cstdint>

#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"

namespace tavro {
namespace rtc {
namespace protocol {

// 9 bytes on the wire.
struct PStreamInfo {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t frameRate = 0;
  uint16_t figure = 0;
  uint8_t streamType = 0;
  void write(commons::packer& p) const { p << width << height << frameRate << figure << streamType; }
  void read(commons::unpacker& u) { u >> width >> height >> frameRate >> figure >> streamType; }
};

// 17 bytes on the wire.
struct PPeerState_v3 {
  uint32_t uid = 0;
  uint32_t state = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t frameRate = 0;
  uint16_t figure = 0;
  uint8_t extra = 0;
  void write(commons::packer& p) const { p << uid << state << width << height << frameRate << figure << extra; }
  void read(commons::unpacker& u) { u >> uid >> state >> width >> height >> frameRate >> figure >> extra; }
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
