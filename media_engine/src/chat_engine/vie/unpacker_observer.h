// What the receive unpacker hands to the video engine: depacketised payloads
// (standard mode) or completed frames (EVP mode), new FEC decoders, decoder
// set-up and web-stream republishing. The video engine implements it.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace TavroRTC {

class BcManager;

class UnpackerObserver {
 public:
  virtual ~UnpackerObserver() {}
  // value: 0 in standard mode, the FEC decoder's stream-mode value in EVP
  // mode. The result goes back to the caller.
  virtual int32_t OnReceivePayload(uint32_t uid, const uint8_t* payload, uint16_t size,
                                   const TavroRtcRTPHeader& header, int value) = 0;
  virtual void OnUserFecDecoderCreated(uint32_t uid, BcManager* manager) = 0;
  virtual int32_t OnInitializeDecoder(int32_t id, int8_t payload_type,
                                      const char payload_name[kRtpPayloadNameSize], int frequency,
                                      uint8_t channels, uint32_t rate) = 0;
  virtual void OnWebStreamRepublished(uint32_t uid) = 0;
  // The user's video payload is not of the form its codec is read in.
  virtual void OnUnreadablePayload(uint32_t uid) { (void)uid; }
};

}  // namespace TavroRTC
