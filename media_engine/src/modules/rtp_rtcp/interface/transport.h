// Where the RTP sender's packets and messages leave the media engine.
#pragma once

#include <cstdint>

#include "IVideoListener.h"

namespace TavroRTC {

class Transport {
 public:
  virtual ~Transport() {}
  virtual int SendPacket(int channel, const tavro::media::IVideoListener::PacketInfo* packet) = 0;
  virtual int SendMessage(uint32_t target, const uint8_t* data, uint16_t length) = 0;
};

}  // namespace TavroRTC
