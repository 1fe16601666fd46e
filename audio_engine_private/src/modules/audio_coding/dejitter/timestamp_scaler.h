// Converts RTP timestamps to the decoder's sample clock and back (G.722
// counts 8 kHz on the wire but decodes 16 kHz).
#pragma once

#include <cstdint>

#include "packet.h"

namespace TavroRTC {

class DecoderDatabase;

class TimestampScaler {
 public:
  explicit TimestampScaler(const DecoderDatabase& decoder_database)
      : decoder_database_(decoder_database) {}
  virtual ~TimestampScaler() = default;

  virtual void Reset() { first_packet_received_ = false; }
  virtual void ToInternal(Packet* packet);
  virtual void ToInternal(PacketList* packet_list);
  virtual uint32_t ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type);
  virtual uint32_t ToExternal(uint32_t internal_timestamp) const;
  // What ToInternal would give now, with nothing changed.
  uint32_t Peek(uint32_t external_timestamp, uint8_t rtp_payload_type) const;

 private:
  // The internal time of `external_timestamp`, counted from the references.
  uint32_t Scaled(uint32_t external_timestamp, int numerator, int denominator) const;

  bool first_packet_received_ = false;
  int numerator_ = 1;
  int denominator_ = 1;
  uint32_t external_ref_ = 0;
  uint32_t internal_ref_ = 0;
  const DecoderDatabase& decoder_database_;
};

}  // namespace TavroRTC
