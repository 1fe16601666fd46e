// Header parsing for callers outside the RTP module: its own extension map,
// copied under a lock so that a parse never runs under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

class RtpHeaderParser {
 public:
  static RtpHeaderParser* Create();
  static bool IsRtcp(const uint8_t* packet, size_t length);
  virtual ~RtpHeaderParser() {}
  // Zero-fills the header first.
  virtual bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) = 0;
  virtual bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual bool DeregisterRtpHeaderExtension(RTPExtensionType type) = 0;
};

}  // namespace TavroRTC
