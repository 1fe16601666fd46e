// The receive side of ULPFEC for one remote video stream: RED packets in,
// every media packet (received or rebuilt) out through one sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

// Takes back each media packet; false stops the current delivery run.
class RecoveredPacketReceiver {
 public:
  virtual bool OnRecoveredPacket(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~RecoveredPacketReceiver() {}
};

class FecReceiver {
 public:
  static FecReceiver* Create(int32_t id, RecoveredPacketReceiver* callback);
  virtual ~FecReceiver() {}
  virtual int32_t AddReceivedRedPacket(const RTPHeader& rtp_header, const uint8_t* incoming_rtp_packet,
                                       size_t packet_length, uint8_t ulpfec_payload_type) = 0;
  virtual int32_t ProcessReceivedFec() = 0;
};

}  // namespace TavroRTC
