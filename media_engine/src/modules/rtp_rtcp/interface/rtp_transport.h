// The outgoing transport of the RTP sender and the record that travels with
// every packet it is handed.
#pragma once

#include <cstdint>

namespace TavroRTC {

struct RtpPacketInfo {
  const uint8_t* data = nullptr;
  uint16_t length = 0;
  int32_t frameNumber = -1;
  uint16_t packetCount = 0;
  uint16_t packetIndex = 0;
  uint8_t fecCount = 0;
  int32_t codecTag = -1;  // -1 none or generic, 0 VP8, 1 H.264, 2 H.265
  int32_t frameType = 3;  // FrameType; key for packets without a frame
  int32_t streamSelector = 0;
};

class Transport {
 public:
  // The bytes sent; negative on failure.
  virtual int SendPacket(int channel, const RtpPacketInfo* packet) = 0;
  // Back-channel messages; 0 or less counts as failure.
  virtual int SendMessage(uint32_t target, const uint8_t* data, uint16_t length) = 0;

 protected:
  virtual ~Transport() = default;
};

}  // namespace TavroRTC
