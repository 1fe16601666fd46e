// Packetizers turn one encoded frame into RTP payloads; depacketizers turn
// one received payload back into codec data and a video header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

// What the sender does with a packet once sent (kept for resending or not).
enum StorageType { kDontStore = 0, kDontRetransmit = 1, kAllowRetransmission = 2 };

class RtpPacketizer {
 public:
  // H.264 and H.265 only; null for every other kind.
  static RtpPacketizer* Create(RtpVideoCodecTypes type, size_t max_payload_len,
                               const RTPVideoTypeHeader* rtp_type_header, FrameType frame_type);
  virtual ~RtpPacketizer() {}

  // Plans every packet of the frame; the fragmentation table gives one entry
  // per NAL unit. The frame must outlive the packets.
  virtual void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                              int fragment_alignment,
                              const RTPFragmentationHeader* fragmentation) = 0;
  // Writes the next packet into buffer (max_payload_len bytes at least).
  virtual bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) = 0;
  virtual int ProtectionKind() const = 0;
  virtual StorageType StorageKind() const = 0;
  virtual const char* Name() const = 0;
  virtual int32_t PacketCount() const = 0;
};

class RtpDepacketizer {
 public:
  struct ParsedPayload {
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
    FrameType frame_type = kFrameEmpty;
    RTPVideoHeader video_header = {};
  };

  // H.264 and H.265 only; null for every other kind.
  static RtpDepacketizer* Create(RtpVideoCodecTypes type);
  virtual ~RtpDepacketizer() {}

  // The payload is writable: a fragment's first packet may be rewritten in
  // place to carry the unit's own NAL header.
  virtual bool Parse(ParsedPayload* parsed_payload, uint8_t* payload_data, size_t payload_data_length,
                     bool keep_fu_header) = 0;
};

}  // namespace TavroRTC
