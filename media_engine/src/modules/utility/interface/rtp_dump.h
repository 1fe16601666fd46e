// Writes RTP and RTCP packets into an rtpdump file ("#!rtpplay1.0" line,
// a 16-byte zero file header, one record per packet with its ms offset).
#pragma once

#include <cstdint>

namespace TavroRTC {

class RtpDump {
 public:
  static RtpDump* CreateRtpDump();
  static void DestroyRtpDump(RtpDump* object);

  virtual int32_t Start(const char* fileNameUTF8) = 0;
  virtual int32_t Stop() = 0;
  virtual bool IsActive() const = 0;
  virtual int32_t DumpPacket(const uint8_t* packet, uint16_t packetLength) = 0;

 protected:
  virtual ~RtpDump() {}
};

}  // namespace TavroRTC
