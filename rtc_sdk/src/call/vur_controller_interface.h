// The media-server session the call manager owns (the VUR controller, above
// the call layer): what the call manager calls on it.
#pragma once

#include <cstdint>
#include <string>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/common/media_records.h"

namespace tavro {
namespace rtc {
namespace protocol {
struct PStreamMessageNak;
}  // namespace protocol

class IVurController {
 public:
  virtual ~IVurController() = default;
  // True while at least one media-server link has joined the channel.
  virtual bool joined() const = 0;
  // Round-trip time to the media server, ms (16 bits used).
  virtual int getRtt() = 0;
  virtual int getActiveLinkCount() const = 0;
  // Sends over the active links; no result the call manager uses.
  virtual void sendAudioPacket(audio_packet_t& packet) = 0;
  virtual void sendAudioPacket(SAudioPacket& packet) = 0;
  virtual void sendVideoPacket(video_packet_t& packet) = 0;
  virtual void sendVideoRtcpPacket(std::string&& payload) = 0;
  virtual void sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) = 0;
  virtual void sendStreamMessage(data_stream_packet_t& packet) = 0;
  virtual void sendStreamMessageSync(data_stream_sync_packet_t& packet) = 0;
  virtual void sendStreamMessageNak(protocol::PStreamMessageNak& packet) = 0;
  virtual void sendBroadcastPacket(broadcast_packet_t& packet) = 0;
  virtual void sendBroadcastPacket_compat(std::string&& payload) = 0;
  virtual void sendAudioRexferReq3(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs) = 0;
  virtual void sendVideoRexferReq4(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs,
                                   uint8_t streamType) = 0;
  // A user report (billing) to the media server.
  virtual void sendUserReport(const commons::packet& report) = 0;
  virtual void sendClientRoleChangeReq() = 0;
};

}  // namespace rtc
}  // namespace tavro
